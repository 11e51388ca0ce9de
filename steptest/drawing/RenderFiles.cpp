/*
 * Renders the report and the response plot in memory with Qt and returns the encoded bytes as a
 * string. Each drawing function makes sure of a QGuiApplication before it paints, lets its painter
 * finish, and only then encodes or reads the result. A failure gives an empty string and a message
 * in *error.
 */
#include "RenderFiles.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QString>

#include <cmath>

#include "OffscreenGui.h"
#include "ReportPainter.h"
#include "ResponsePainter.h"

namespace steptest {

namespace {

// The page in tenths of a millimetre.
constexpr double kPageWidth = 2100, kPageHeight = 2970;

std::string Png(const QImage& image, std::string* error) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
        *error = "cannot encode the PNG";
        return {};
    }
    return bytes.toStdString();
}

}  // namespace

std::string RenderReportPdf(const ReportContent& content, std::string* error) {
    EnsureGuiApplication();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) {
        *error = "cannot open a buffer for the PDF";
        return {};
    }
    {
        // Writer and painter live in this inner block so that both are gone before the buffer is
        // closed and read. On an early return too, the painter goes before the writer it draws on.
        QPdfWriter pdf(&buffer);
        pdf.setPageSize(QPageSize(QPageSize::A4));
        pdf.setPageOrientation(QPageLayout::Portrait);
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        pdf.setResolution(600);
        pdf.setTitle(QString::fromStdString(content.title));
        pdf.setCreator(QStringLiteral("positioner-steptest"));
        QPainter p;
        if (!p.begin(&pdf)) {
            *error = "cannot draw the PDF";
            return {};
        }
        const QRectF page(pdf.pageLayout().paintRectPixels(pdf.resolution()));
        const int pages = ReportPages(content);
        // begin() has already opened the first page, so newPage() is called from the second on.
        for (int i = 0; i < pages; ++i) {
            if (i > 0 && !pdf.newPage()) {
                *error = "cannot start the PDF's next page";
                return {};
            }
            PaintReport(p, page, content, i);
        }
        p.end();
    }
    buffer.close();
    if (bytes.isEmpty()) {
        *error = "the PDF came out empty";
        return {};
    }
    return bytes.toStdString();
}

std::string RenderReportPng(const ReportContent& content, int dpi, std::string* error) {
    EnsureGuiApplication();
    // An inch is 254 units: at 150 dpi a unit is 0.59 pixels and the page 1240 by 1754 pixels.
    const double perUnit = dpi / 254.0;  // pixels per tenth of a millimetre
    QImage image(static_cast<int>(std::lround(kPageWidth * perUnit)),
                 static_cast<int>(std::lround(kPageHeight * perUnit)), QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so it is filled before anything is drawn.
    image.fill(Qt::white);
    image.setDotsPerMeterX(static_cast<int>(std::lround(dpi / 0.0254)));
    image.setDotsPerMeterY(static_cast<int>(std::lround(dpi / 0.0254)));
    {
        // The block ends the painter before the image is encoded.
        QPainter p(&image);
        PaintReport(p, QRectF(0, 0, kPageWidth * perUnit, kPageHeight * perUnit), content);
    }
    return Png(image, error);
}

std::string PlotTitle(const std::string& program, const std::string& device, const std::string& format, int station) {
    return program + "  " + device + "  " + format + "  station " + std::to_string(station);
}

std::string RenderResponsePng(const std::vector<Sample>& samples, const std::vector<SummaryStep>& steps,
                              const std::string& title, std::string* error) {
    // Checked first, so an empty run costs neither an application nor an image.
    if (samples.empty()) {
        *error = "no samples to plot";
        return {};
    }
    EnsureGuiApplication();
    const QSize size = ResponseSheetSize(steps.size());
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        PaintResponseSheet(p, QRectF(0, 0, size.width(), size.height()), samples, steps, title);
    }
    return Png(image, error);
}

}  // namespace steptest
