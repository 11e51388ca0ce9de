/*
 * Runs DecodeJpeg() and DecodeJpegFile() on a real picture, on small JPEGs encoded in memory with
 * libjpeg, and on damaged bytes. Good input has to give a Format_RGB888 image of the right size
 * and colours; bad input has to throw an exception that names the source and gives a reason, not
 * return a partial picture. encodeTestJpeg() supplies known pixels, and withFrameSize() changes
 * the size claimed in the header while the data behind it stays as it was. The tests of embedded
 * resources are built when VALVE_HAVE_RESOURCES is defined.
 */
#include "JpegImage.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef VALVE_HAVE_RESOURCES
#include "ValveResources.h"
#include <QSet>
#endif

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

// A small JPEG encoded here, so colours and layout are known. Left half red,
// right half blue; `gray` gives a one-component picture of a ramp instead.
QByteArray encodeTestJpeg(int width, int height, bool gray = false, bool progressive = false)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    // The error handler must be in place before jpeg_create_compress(), which may already report
    // through it. The standard handler ends the process on a fatal error.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // With a null buffer and size zero libjpeg allocates the output itself and enlarges it as
    // needed; the caller has to free it.
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = gray ? 1 : 3;
    cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    // Needs in_color_space to be set already, and resets quality and scan layout, so the quality
    // and progressive calls must follow it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(size_t(width) * (gray ? 1 : 3));
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int x = 0; x < width; ++x) {
            if (gray) {
                // Runs from 0 to 255 across the row: at width 40, x = 0 gives 0 and x = 39 gives
                // 39 * 255 / 39 = 255. A gray picture must be at least 2 wide, or this divides by
                // zero.
                row[size_t(x)] = static_cast<unsigned char>(x * 255 / (width - 1));
            } else {
                // At width 64 columns 0 to 31 are red and 32 to 63 are blue.
                const bool left = x < width / 2;
                row[size_t(x) * 3 + 0] = left ? 255 : 0;
                row[size_t(x) * 3 + 1] = 0;
                row[size_t(x) * 3 + 2] = left ? 0 : 255;
            }
        }
        // libjpeg takes an array of row pointers; this is an array of one. The write call advances
        // next_scanline, which ends the loop.
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    // out and outSize are final after this call. Destroying the compressor does not free the
    // buffer, so it is copied into the QByteArray first and then released with free().
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    QByteArray data(reinterpret_cast<const char*>(out), qsizetype(outSize));
    std::free(out);
    return data;
}

QByteArray readSplash()
{
    QFile f(QStringLiteral(VALVE_SPLASH_JPG));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Writes width and height into the first start-of-frame marker.
QByteArray withFrameSize(QByteArray data, int width, int height)
{
    // In a start-of-frame segment the marker is followed by two length bytes and one precision
    // byte, so height sits at i + 5 and width at i + 7, high byte first. 20000 is 0x4E20 and is
    // stored as 4E 20. The loop bound keeps the last write, at i + 8, inside the array.
    for (qsizetype i = 0; i + 9 < data.size(); ++i) {
        const uchar m = uchar(data[i + 1]);
        if (uchar(data[i]) == 0xFF && (m == 0xC0 || m == 0xC1 || m == 0xC2)) {
            data[i + 5] = char(height >> 8);
            data[i + 6] = char(height & 0xFF);
            data[i + 7] = char(width >> 8);
            data[i + 8] = char(width & 0xFF);
            return data;
        }
    }
    // ADD_FAILURE records the failure without returning, so the unchanged data still goes back to
    // the caller.
    ADD_FAILURE() << "no start-of-frame marker";
    return data;
}

// Compares channel by channel and ignores alpha.
bool near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

} // namespace

TEST(Jpeg, SplashDecodesTo24BitRgb)
{
    const QByteArray data = readSplash();
    ASSERT_FALSE(data.isEmpty()) << "cannot read " << VALVE_SPLASH_JPG;
    const QImage img = DecodeJpeg(data, QStringLiteral("Splash picture"));
    EXPECT_EQ(img.width(), 518);
    EXPECT_EQ(img.height(), 500);
    EXPECT_EQ(img.format(), QImage::Format_RGB888);
    EXPECT_EQ(img.depth(), 24);
    // A picture, not a flat fill.
    EXPECT_NE(img.pixel(5, 5), img.pixel(259, 250));
}

TEST(Jpeg, SplashFileVariant)
{
    const QImage img = DecodeJpegFile(QStringLiteral(VALVE_SPLASH_JPG));
    EXPECT_EQ(img.size(), QSize(518, 500));
    EXPECT_EQ(img.format(), QImage::Format_RGB888);
}

#ifdef VALVE_HAVE_RESOURCES
TEST(Jpeg, EmbeddedSplashIsTheSameFile)
{
    QFile embedded(SplashPictureResource());
    ASSERT_TRUE(embedded.open(QIODevice::ReadOnly)) << "no " << SplashPictureResource().toStdString();
    const QByteArray data = embedded.readAll();
    // Byte equality is stricter than comparing decoded pictures: a re-encoded copy would fail
    // here.
    EXPECT_EQ(data, readSplash());
    EXPECT_EQ(DecodeJpeg(data).size(), QSize(518, 500));
}

TEST(Jpeg, EmbeddedIconIs32x32With16Colours)
{
    const QImage icon(IconResource());
    ASSERT_FALSE(icon.isNull()) << "no " << IconResource().toStdString();
    EXPECT_EQ(icon.size(), QSize(32, 32));
    // The set drops duplicates, and pixels that are not fully opaque are left out, so the
    // background of the icon does not count as a colour.
    QSet<QRgb> colours;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            if (qAlpha(icon.pixel(x, y)) == 255)
                colours.insert(icon.pixel(x, y));
    EXPECT_GE(colours.size(), 4);
    EXPECT_LE(colours.size(), 16);
}
#endif

TEST(Jpeg, ColoursLandInRgbOrder)
{
    for (bool progressive : {false, true}) {
        const QImage img = DecodeJpeg(encodeTestJpeg(64, 24, false, progressive));
        ASSERT_EQ(img.size(), QSize(64, 24));
        // Columns 8 and 56 lie well away from the edge at column 32, where block coding and shared
        // chroma samples mix red with blue. Swapped channels would show blue at column 8.
        EXPECT_TRUE(near(img.pixel(8, 12), qRgb(255, 0, 0), 10)) << std::hex << img.pixel(8, 12);
        EXPECT_TRUE(near(img.pixel(56, 12), qRgb(0, 0, 255), 10)) << std::hex << img.pixel(56, 12);
        // Every row is filled, including the last one.
        EXPECT_TRUE(near(img.pixel(8, 23), qRgb(255, 0, 0), 10));
    }
}

TEST(Jpeg, GrayscaleBecomesRgb)
{
    const QImage img = DecodeJpeg(encodeTestJpeg(40, 8, true));
    ASSERT_EQ(img.format(), QImage::Format_RGB888);
    const QRgb dark = img.pixel(0, 4);
    const QRgb light = img.pixel(39, 4);
    // The ramp starts at 0 and ends at 255, so its end columns must come out nearly black and
    // nearly white.
    EXPECT_TRUE(near(dark, qRgb(0, 0, 0), 6));
    EXPECT_TRUE(near(light, qRgb(255, 255, 255), 6));
    EXPECT_EQ(qRed(light), qBlue(light));
}

// The bytes come from a function, so they are built while the test runs and not when the cases are
// registered; a failure inside withFrameSize() then counts against its own case. The name also
// becomes part of the test name, so it must be unique and made of letters, digits and underscores.
struct BadInput
{
    const char* name;
    std::function<QByteArray()> make;
};

// Names the case instead of dumping the struct's bytes.
void PrintTo(const BadInput& input, std::ostream* os)
{
    *os << input.name;
}

class JpegRejects : public testing::TestWithParam<BadInput>
{
};

TEST_P(JpegRejects, WithClearError)
{
    const QByteArray data = GetParam().make();
    try {
        // The second argument is the name that must open the error message. An exception not
        // derived from std::runtime_error passes the handler and fails the test.
        const QImage img = DecodeJpeg(data, QStringLiteral("Splash picture"));
        FAIL() << "decoded to " << img.width() << "x" << img.height();
    } catch (const std::runtime_error& e) {
        const std::string msg = e.what();
        const std::string prefix = "Splash picture is not a valid JPEG: ";
        ASSERT_EQ(msg.compare(0, prefix.size(), prefix), 0) << msg;
        // More than five characters after the prefix count as a reason.
        EXPECT_GT(msg.size(), prefix.size() + 5) << "no reason given: " << msg;
    }
}

static QByteArray truncatedSplash(qsizetype keep)
{
    return readSplash().left(keep);
}

static QByteArray garbageAfterSoi()
{
    QByteArray d("\xFF\xD8", 2);
    // A fixed seed and wrapping unsigned arithmetic give the same bytes on each run, so a failure
    // can be repeated.
    unsigned x = 12345;
    for (int i = 0; i < 4000; ++i) {
        x = x * 1103515245u + 12345u;
        d.append(char(x >> 16));
    }
    return d;
}

static QByteArray scanDataDamaged()
{
    // Overwrite the middle of the entropy-coded data with a marker pattern
    // that cannot occur there.
    QByteArray d = encodeTestJpeg(256, 256);
    // Writes 32 pairs of FF D8. In scan data a real FF byte is followed by 00, so a decoder meets
    // a marker here. The encoded picture must be at least 128 bytes long for the 64 bytes to fit.
    for (qsizetype i = d.size() / 2; i < d.size() / 2 + 64; i += 2) {
        d[i] = char(0xFF);
        d[i + 1] = char(0xD8);
    }
    return d;
}

// The byte strings with zeros need their explicit length: without it the PNG case would end after
// 8 bytes instead of 16.
INSTANTIATE_TEST_SUITE_P(
    Damaged, JpegRejects,
    testing::Values(
        BadInput{"empty", [] { return QByteArray(); }},
        BadInput{"text", [] { return QByteArray("This is not a picture at all."); }},
        BadInput{"png_signature", [] { return QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16); }},
        BadInput{"soi_only", [] { return QByteArray("\xFF\xD8", 2); }},
        BadInput{"soi_then_eoi", [] { return QByteArray("\xFF\xD8\xFF\xD9", 4); }},
        BadInput{"garbage_after_soi", garbageAfterSoi},
        BadInput{"splash_cut_at_20", [] { return truncatedSplash(20); }},
        BadInput{"splash_cut_at_300", [] { return truncatedSplash(300); }},
        BadInput{"splash_cut_at_2000", [] { return truncatedSplash(2000); }},
        BadInput{"splash_cut_in_half", [] { return truncatedSplash(readSplash().size() / 2); }},
        BadInput{"splash_without_end_marker", [] { return truncatedSplash(readSplash().size() - 2); }},
        BadInput{"scan_data_damaged", scanDataDamaged},
        BadInput{"zero_height", [] { return withFrameSize(encodeTestJpeg(16, 16), 16, 0); }},
        BadInput{"absurd_size", [] { return withFrameSize(encodeTestJpeg(16, 16), 60000, 60000); }},
        BadInput{"too_wide", [] { return withFrameSize(encodeTestJpeg(16, 16), 20000, 8); }}),
    [](const testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

TEST(Jpeg, AbsurdSizeIsRejectedBeforeDecoding)
{
    // Each side within limits but too many pixels in all, and each side alone
    // too long. The header claims the size; the data behind it is 16 x 16.
    const struct { int w, h; } sizes[] = {{60000, 60000}, {9000, 9000}, {20000, 8}, {8, 20000}};
    // The message has to quote width before height; the pairs 20000 x 8 and 8 x 20000 would expose
    // a swap.
    for (const auto& size : sizes) {
        const std::string claimed = std::to_string(size.w) + " x " + std::to_string(size.h);
        try {
            DecodeJpeg(withFrameSize(encodeTestJpeg(16, 16), size.w, size.h));
            ADD_FAILURE() << "accepted " << claimed;
        } catch (const JpegError& e) {
            EXPECT_NE(std::string(e.what()).find("absurd picture size " + claimed), std::string::npos)
                << e.what();
        }
    }
}

TEST(Jpeg, FileErrorsNameTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString missing = dir.filePath(QStringLiteral("missing.jpg"));
    try {
        DecodeJpegFile(missing);
        FAIL() << "missing file decoded";
    } catch (const JpegError& e) {
        EXPECT_NE(std::string(e.what()).find(missing.toStdString()), std::string::npos) << e.what();
    }

    const QString broken = dir.filePath(QStringLiteral("broken.jpg"));
    {
        // The enclosing block destroys the QFile, which flushes and closes it before
        // DecodeJpegFile() opens the same path.
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(readSplash().left(1000));
    }
    try {
        DecodeJpegFile(broken);
        FAIL() << "truncated file decoded";
    } catch (const JpegError& e) {
        // For a file the path takes the place of the picture name in the message.
        EXPECT_NE(std::string(e.what()).find(broken.toStdString() + " is not a valid JPEG"),
                  std::string::npos)
            << e.what();
    }
}
