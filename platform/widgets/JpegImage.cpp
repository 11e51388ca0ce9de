#include "JpegImage.h"

#include <QFile>

#include <csetjmp>
#include <cstdio>
#include <cstring>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

// libjpeg reports fatal errors through error_exit, which must not return. We
// leave with longjmp back into one of the two small functions below. They
// hold no C++ objects with destructors and change no local after setjmp, so
// the jump skips nothing but libjpeg's own C frames. The message is kept in
// a plain buffer and turned into an exception by the caller.

namespace {

struct ErrorManager
{
    jpeg_error_mgr pub;  // must be first: libjpeg sees only this part
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings that mean the data is damaged or cut short are fatal here: a
// picture with a grey band at the bottom is not a picture we want to show.
bool isDamageWarning(int code)
{
    switch (code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_TOO_MUCH_DATA:
        return true;
    default:
        return false;
    }
}

void emitMessage(j_common_ptr cinfo, int level)
{
    // level < 0 is a warning; level >= 0 are trace messages. Nothing goes to
    // stderr.
    if (level < 0 && isDamageWarning(cinfo->err->msg_code))
        errorExit(cinfo);
    if (level < 0)
        cinfo->err->num_warnings++;
}

void outputMessage(j_common_ptr) {}

// A progressive file can hold thousands of tiny scans that each make the
// decoder pass over the whole picture; real pictures use about ten.
constexpr int kMaxScans = 1000;

void progressMonitor(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor)
        return;
    const auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->input_scan_number > kMaxScans) {
        auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
        std::snprintf(err->message, sizeof err->message, "more than %d scans", kMaxScans);
        std::longjmp(err->jump, 1);
    }
}

// Creation, header and start of decompression. Returns false with
// err->message set.
bool startDecoding(jpeg_decompress_struct* cinfo, ErrorManager* err, jpeg_progress_mgr* progress,
                   const unsigned char* data, unsigned long size)
{
    if (setjmp(err->jump))
        return false;
    jpeg_create_decompress(cinfo);
    cinfo->progress = progress;
    jpeg_mem_src(cinfo, data, size);
    jpeg_read_header(cinfo, TRUE);
    if (cinfo->image_width == 0 || cinfo->image_height == 0
        || cinfo->image_width > unsigned(kJpegMaxSide) || cinfo->image_height > unsigned(kJpegMaxSide)
        || qint64(cinfo->image_width) * qint64(cinfo->image_height) > kJpegMaxPixels) {
        std::snprintf(err->message, sizeof err->message,
                      "absurd picture size %u x %u (at most %d pixels a side)",
                      unsigned(cinfo->image_width), unsigned(cinfo->image_height), kJpegMaxSide);
        return false;
    }
    cinfo->out_color_space = JCS_RGB;
    jpeg_start_decompress(cinfo);
    if (cinfo->output_components != 3) {
        std::snprintf(err->message, sizeof err->message,
                      "cannot convert to RGB (%d components)", int(cinfo->output_components));
        return false;
    }
    return true;
}

// Scanlines into rows of `bytesPerLine` bytes, then the end of the stream.
bool readRows(jpeg_decompress_struct* cinfo, ErrorManager* err, unsigned char* bits,
              qsizetype bytesPerLine)
{
    if (setjmp(err->jump))
        return false;
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = bits + qsizetype(cinfo->output_scanline) * bytesPerLine;
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1) {
            std::snprintf(err->message, sizeof err->message, "no data for row %u",
                          unsigned(cinfo->output_scanline));
            return false;
        }
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

// Owns the libjpeg state so every exit path releases it.
struct Decompressor
{
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_progress_mgr progress;

    Decompressor()
    {
        std::memset(&cinfo, 0, sizeof cinfo);
        std::memset(&err, 0, sizeof err);
        std::memset(&progress, 0, sizeof progress);
        cinfo.err = jpeg_std_error(&err.pub);
        err.pub.error_exit = errorExit;
        err.pub.emit_message = emitMessage;
        err.pub.output_message = outputMessage;
        progress.progress_monitor = progressMonitor;
    }
    // Also safe when creation failed: libjpeg frees only what it allocated.
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
};

[[noreturn]] void fail(const QString& what, const char* reason)
{
    throw JpegError(QStringLiteral("%1 is not a valid JPEG: %2")
                        .arg(what, QString::fromLocal8Bit(reason))
                        .toStdString());
}

} // namespace

QImage DecodeJpeg(const QByteArray& data, const QString& what)
{
    if (data.isEmpty())
        fail(what, "the data is empty");
    if (data.size() < 2 || uchar(data[0]) != 0xFF || uchar(data[1]) != 0xD8)
        fail(what, "no JPEG start-of-image marker");

    Decompressor d;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    if (!startDecoding(&d.cinfo, &d.err, &d.progress, bytes, static_cast<unsigned long>(data.size())))
        fail(what, d.err.message);

    QImage image(int(d.cinfo.output_width), int(d.cinfo.output_height), QImage::Format_RGB888);
    if (image.isNull())
        fail(what, "not enough memory for the picture");
    if (!readRows(&d.cinfo, &d.err, image.bits(), image.bytesPerLine()))
        fail(what, d.err.message);
    return image;
}

QImage DecodeJpegFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw JpegError(QStringLiteral("Cannot read picture %1: %2")
                            .arg(path, file.errorString())
                            .toStdString());
    if (file.size() > qint64(256) * 1024 * 1024)
        throw JpegError(QStringLiteral("Picture %1 is too large to be a JPEG we show").arg(path).toStdString());
    const QByteArray data = file.readAll();
    return DecodeJpeg(data, path);
}
