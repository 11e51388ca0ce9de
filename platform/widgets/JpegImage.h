#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <stdexcept>

// Raised for anything that is not a complete, sane baseline or progressive
// JPEG: damaged or truncated data, unsupported colour spaces, absurd sizes,
// unreadable files. what() is a sentence fit to show to the operator.
class JpegError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Largest picture accepted, per side and in total.
constexpr int kJpegMaxSide = 16384;
constexpr qint64 kJpegMaxPixels = qint64(64) * 1024 * 1024;

// Decodes JPEG data with libjpeg into a 24-bit QImage::Format_RGB888.
// `what` names the picture in error messages ("<what> is not a valid JPEG:
// <reason>"). Throws JpegError; never exits the process.
QImage DecodeJpeg(const QByteArray& data, const QString& what = QStringLiteral("Picture"));

// Reads the file and decodes it as above; the error names the file.
QImage DecodeJpegFile(const QString& path);
