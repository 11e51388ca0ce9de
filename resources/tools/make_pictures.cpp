// Draws the console's splash picture and icon.
//
//   make_pictures <output dir>
//
// writes <dir>/splash.jpg (518 x 500, baseline JFIF, quality 90, encoded with
// libjpeg), <dir>/icon.png (32 x 32, 16-colour palette), <dir>/icon.ico and
// the desktop menu's icons <dir>/desktop/icons/<N>x<N>/<app id>.png (the same
// picture, smooth and shaded, at 48, 128 and 256 px).
// Everything is drawn from geometry here; no fonts are used, so the output
// does not depend on what is installed.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace {

constexpr int kSplashWidth = 518;
constexpr int kSplashHeight = 500;
constexpr int kSuper = 3;  // drawn at 3x and scaled down for smooth edges
// The name of the desktop entry, the AppStream component and the menu icon
// (VALVE_APP_ID, set in resources/CMakeLists.txt).
constexpr char kAppId[] = VALVE_APP_ID;
constexpr char kDiagnosticsId[] = VALVE_DIAGNOSTICS_ID;

QLinearGradient vertical(qreal y0, qreal y1, std::initializer_list<std::pair<qreal, QColor>> stops)
{
    QLinearGradient g(0, y0, 0, y1);
    for (const auto& s : stops)
        g.setColorAt(s.first, s.second);
    return g;
}

QLinearGradient horizontal(qreal x0, qreal x1, std::initializer_list<std::pair<qreal, QColor>> stops)
{
    QLinearGradient g(x0, 0, x1, 0);
    for (const auto& s : stops)
        g.setColorAt(s.first, s.second);
    return g;
}

// Metal cylinder shading across a vertical extent (for a horizontal pipe).
QLinearGradient pipeShade(qreal top, qreal bottom, QColor base)
{
    return vertical(top, bottom,
                    {{0.0, base.darker(220)},
                     {0.18, base.lighter(135)},
                     {0.32, base.lighter(160)},
                     {0.6, base},
                     {1.0, base.darker(300)}});
}

// The same across a horizontal extent (for a vertical rod or pillar).
QLinearGradient rodShade(qreal left, qreal right, QColor base)
{
    return horizontal(left, right,
                      {{0.0, base.darker(220)},
                       {0.25, base.lighter(150)},
                       {0.45, base.lighter(120)},
                       {1.0, base.darker(260)}});
}

// Seven-segment digit for the positioner's display, cell w x h at (x, y).
void drawDigit(QPainter& p, qreal x, qreal y, qreal w, qreal h, int digit, const QColor& on,
               const QColor& off)
{
    static const unsigned char kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66,
                                                0x6D, 0x7D, 0x07, 0x7F, 0x6F};
    const qreal t = w * 0.18;  // segment thickness
    const qreal half = h / 2;
    // a b c d e f g: top, upper right, lower right, bottom, lower left, upper left, middle
    const QRectF segs[7] = {
        {x + t, y, w - 2 * t, t},
        {x + w - t, y + t * 0.6, t, half - t * 0.8},
        {x + w - t, y + half + t * 0.2, t, half - t * 0.8},
        {x + t, y + h - t, w - 2 * t, t},
        {x, y + half + t * 0.2, t, half - t * 0.8},
        {x, y + t * 0.6, t, half - t * 0.8},
        {x + t, y + half - t / 2, w - 2 * t, t},
    };
    for (int i = 0; i < 7; ++i) {
        const bool lit = (kSegments[digit] >> i) & 1;
        p.fillRect(segs[i], lit ? on : off);
    }
}

void drawGauge(QPainter& p, QPointF c, qreal r, qreal needleTurns)
{
    // Bezel, face, scale, needle.
    QRadialGradient bezel(c - QPointF(r * 0.3, r * 0.3), r * 1.3);
    bezel.setColorAt(0, QColor(235, 235, 240));
    bezel.setColorAt(0.6, QColor(150, 152, 160));
    bezel.setColorAt(1, QColor(60, 62, 70));
    p.setPen(QPen(QColor(30, 30, 35), 0.8));
    p.setBrush(bezel);
    p.drawEllipse(c, r, r);
    p.setBrush(QColor(246, 244, 236));
    p.setPen(QPen(QColor(90, 90, 95), 0.6));
    p.drawEllipse(c, r * 0.8, r * 0.8);

    p.save();
    p.translate(c);
    for (int i = 0; i <= 10; ++i) {
        p.save();
        p.rotate(-135 + i * 27);
        p.setPen(QPen(i >= 8 ? QColor(200, 30, 30) : QColor(40, 40, 40), i % 5 == 0 ? 1.0 : 0.5));
        p.drawLine(QPointF(0, -r * 0.74), QPointF(0, -r * (i % 5 == 0 ? 0.56 : 0.64)));
        p.restore();
    }
    p.rotate(-135 + 270 * needleTurns);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 25, 25));
    QPolygonF needle;
    needle << QPointF(-r * 0.05, r * 0.1) << QPointF(0, -r * 0.68) << QPointF(r * 0.05, r * 0.1);
    p.drawPolygon(needle);
    p.setBrush(QColor(30, 30, 30));
    p.drawEllipse(QPointF(0, 0), r * 0.1, r * 0.1);
    p.restore();

    // Glass highlight.
    QPainterPath glass;
    glass.addEllipse(c, r * 0.8, r * 0.8);
    p.save();
    p.setClipPath(glass);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 55));
    p.drawEllipse(QPointF(c.x() - r * 0.25, c.y() - r * 0.55), r * 0.7, r * 0.4);
    p.restore();

    // Hex fitting below.
    p.setPen(QPen(QColor(60, 50, 20), 0.6));
    p.setBrush(rodShade(c.x() - r * 0.22, c.x() + r * 0.22, QColor(190, 160, 80)));
    p.drawRect(QRectF(c.x() - r * 0.22, c.y() + r, r * 0.44, r * 0.35));
}

void drawBolt(QPainter& p, QPointF c, qreal r)
{
    QRadialGradient g(c - QPointF(r * 0.4, r * 0.4), r * 1.6);
    g.setColorAt(0, QColor(240, 240, 240));
    g.setColorAt(1, QColor(70, 72, 80));
    p.setPen(QPen(QColor(25, 25, 30), 0.5));
    p.setBrush(g);
    p.drawEllipse(c, r, r);
}

void drawBackground(QPainter& p)
{
    const QRectF all(0, 0, kSplashWidth, kSplashHeight);
    p.fillRect(all, vertical(0, kSplashHeight,
                             {{0.0, QColor(30, 44, 62)}, {0.55, QColor(18, 27, 40)},
                              {1.0, QColor(7, 10, 16)}}));

    // Soft light behind the valve.
    QRadialGradient glow(QPointF(330, 170), 260);
    glow.setColorAt(0, QColor(90, 130, 180, 90));
    glow.setColorAt(1, QColor(90, 130, 180, 0));
    p.fillRect(all, glow);

    // Faint drawing-office grid.
    p.setPen(QPen(QColor(150, 190, 230, 18), 0.6));
    for (int x = 0; x <= kSplashWidth; x += 20)
        p.drawLine(QPointF(x, 0), QPointF(x, kSplashHeight));
    for (int y = 0; y <= kSplashHeight; y += 20)
        p.drawLine(QPointF(0, y), QPointF(kSplashWidth, y));

    // Floor: a slightly lighter band with a soft horizon line.
    const qreal floor = 430;
    p.fillRect(QRectF(0, floor, kSplashWidth, kSplashHeight - floor),
               vertical(floor, kSplashHeight, {{0.0, QColor(34, 46, 62)}, {1.0, QColor(8, 11, 17)}}));
    p.setPen(QPen(QColor(120, 160, 200, 60), 1.0));
    p.drawLine(QPointF(0, floor), QPointF(kSplashWidth, floor));
}

void drawPipeAndBody(QPainter& p)
{
    const QColor steel(150, 158, 170);
    const QColor bodyColour(170, 40, 36);  // painted cast body

    // Shadow on the floor.
    QRadialGradient shadow(QPointF(380, 432), 150);
    shadow.setColorAt(0, QColor(0, 0, 0, 170));
    shadow.setColorAt(1, QColor(0, 0, 0, 0));
    p.save();
    p.translate(380, 432);
    p.scale(1.0, 0.1);
    p.translate(-380, -432);
    p.fillRect(QRectF(200, 280, 360, 300), shadow);
    p.restore();

    // Supports: a pedestal under the body and a saddle under the outlet pipe.
    p.setPen(QPen(QColor(14, 16, 20), 0.8));
    p.setBrush(rodShade(316, 344, QColor(96, 104, 116)));
    QPolygonF pedestal;
    pedestal << QPointF(318, 338) << QPointF(342, 338) << QPointF(350, 424) << QPointF(310, 424);
    p.drawPolygon(pedestal);
    p.setBrush(pipeShade(422, 432, QColor(96, 104, 116)));
    p.drawRect(QRectF(296, 422, 68, 9));
    p.setBrush(rodShade(470, 486, QColor(96, 104, 116)));
    p.drawRect(QRectF(472, 290, 12, 134));
    p.setBrush(pipeShade(422, 432, QColor(96, 104, 116)));
    p.drawRect(QRectF(458, 422, 40, 9));
    p.setBrush(rodShade(462, 494, QColor(110, 118, 130)));
    p.drawRect(QRectF(462, 288, 32, 7));

    // Pipe, from the left edge into the valve and out to the right edge.
    p.setPen(QPen(QColor(20, 22, 26), 0.8));
    p.setBrush(pipeShade(252, 292, steel));
    p.drawRect(QRectF(-2, 252, 248, 40));
    p.drawRect(QRectF(414, 252, 110, 40));

    // Flanges with bolts.
    for (qreal fx : {230.0, 246.0, 400.0, 416.0}) {
        p.setPen(QPen(QColor(20, 22, 26), 0.8));
        p.setBrush(rodShade(fx - 7, fx + 7, steel));
        p.drawRoundedRect(QRectF(fx - 6, 228, 12, 88), 2, 2);
    }
    for (qreal fx : {230.0, 416.0})
        for (qreal by : {236.0, 308.0})
            drawBolt(p, QPointF(fx, by), 3.2);

    // Globe body.
    QPainterPath body;
    body.moveTo(252, 250);
    body.cubicTo(262, 214, 300, 206, 330, 206);
    body.cubicTo(360, 206, 398, 214, 408, 250);
    body.lineTo(408, 294);
    body.cubicTo(398, 338, 360, 344, 330, 344);
    body.cubicTo(300, 344, 262, 338, 252, 294);
    body.closeSubpath();
    QRadialGradient bodyShade(QPointF(305, 245), 120);
    bodyShade.setColorAt(0, bodyColour.lighter(165));
    bodyShade.setColorAt(0.45, bodyColour);
    bodyShade.setColorAt(1, bodyColour.darker(330));
    p.setPen(QPen(QColor(40, 8, 8), 1.0));
    p.setBrush(bodyShade);
    p.drawPath(body);
    // Flow arrow cast into the body.
    p.setPen(QPen(bodyColour.lighter(190), 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(300, 322), QPointF(356, 322));
    QPolygonF head;
    head << QPointF(364, 322) << QPointF(352, 316) << QPointF(352, 328);
    p.setPen(Qt::NoPen);
    p.setBrush(bodyColour.lighter(190));
    p.drawPolygon(head);

    // Bonnet and its flange.
    p.setPen(QPen(QColor(20, 22, 26), 0.8));
    p.setBrush(rodShade(296, 364, bodyColour));
    QPolygonF bonnet;
    bonnet << QPointF(300, 212) << QPointF(308, 180) << QPointF(352, 180) << QPointF(360, 212);
    p.drawPolygon(bonnet);
    p.setBrush(rodShade(290, 370, steel));
    p.drawRoundedRect(QRectF(290, 202, 80, 10), 2, 2);
    for (qreal bx : {298.0, 316.0, 344.0, 362.0})
        drawBolt(p, QPointF(bx, 207), 2.4);
    // Packing nut.
    p.setBrush(rodShade(314, 346, steel));
    p.drawRect(QRectF(316, 168, 28, 12));
}

void drawYokeAndActuator(QPainter& p)
{
    const QColor yokeColour(60, 90, 140);
    const QColor actuatorColour(42, 96, 170);
    const QColor steel(170, 176, 186);

    // Yoke: two pillars and a top plate.
    p.setPen(QPen(QColor(10, 14, 22), 0.8));
    p.setBrush(rodShade(300, 312, yokeColour));
    p.drawRect(QRectF(300, 112, 12, 58));
    p.setBrush(rodShade(348, 360, yokeColour));
    p.drawRect(QRectF(348, 112, 12, 58));
    p.setBrush(rodShade(292, 368, yokeColour));
    p.drawRect(QRectF(292, 104, 76, 10));
    p.drawRect(QRectF(294, 164, 72, 8));

    // Stem with the travel clamp and its scale.
    p.setBrush(rodShade(326, 334, steel));
    p.drawRect(QRectF(326, 112, 8, 58));
    p.setBrush(rodShade(318, 342, QColor(200, 200, 205)));
    p.drawRect(QRectF(318, 134, 24, 10));
    p.setPen(QPen(QColor(230, 230, 230), 0.6));
    for (int i = 0; i <= 6; ++i)
        p.drawLine(QPointF(362, 120 + i * 7), QPointF(i % 3 == 0 ? 370 : 366, 120 + i * 7));

    // Diaphragm actuator: lower and upper casing with a bolted rim.
    QPainterPath lower;
    lower.moveTo(228, 78);
    lower.lineTo(432, 78);
    lower.cubicTo(428, 96, 400, 104, 366, 106);
    lower.lineTo(294, 106);
    lower.cubicTo(260, 104, 232, 96, 228, 78);
    QPainterPath upper;
    upper.moveTo(228, 72);
    upper.cubicTo(232, 40, 280, 24, 330, 24);
    upper.cubicTo(380, 24, 428, 40, 432, 72);
    upper.closeSubpath();
    QRadialGradient dome(QPointF(300, 40), 150);
    dome.setColorAt(0, actuatorColour.lighter(175));
    dome.setColorAt(0.5, actuatorColour);
    dome.setColorAt(1, actuatorColour.darker(260));
    p.setPen(QPen(QColor(8, 16, 30), 1.0));
    p.setBrush(dome);
    p.drawPath(upper);
    p.setBrush(vertical(78, 106, {{0, actuatorColour}, {1, actuatorColour.darker(240)}}));
    p.drawPath(lower);
    p.setBrush(pipeShade(70, 80, steel));
    p.drawRoundedRect(QRectF(222, 70, 216, 10), 3, 3);
    for (int i = 0; i < 10; ++i)
        drawBolt(p, QPointF(232 + i * 21.8, 75), 2.3);
    // Vent and air connection on top.
    p.setBrush(rodShade(322, 338, steel));
    p.drawRect(QRectF(322, 14, 16, 11));
}

void drawPositioner(QPainter& p)
{
    const QRectF box(92, 96, 184, 116);
    const QColor housing(205, 210, 216);

    // Mounting bracket to the yoke.
    p.setPen(QPen(QColor(20, 22, 26), 0.8));
    p.setBrush(rodShade(270, 302, QColor(120, 126, 136)));
    p.drawRect(QRectF(272, 122, 30, 10));
    p.drawRect(QRectF(272, 176, 30, 10));

    // Feedback lever from the housing to the stem clamp.
    p.setPen(QPen(QColor(15, 15, 18), 4.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(262, 150), QPointF(324, 139));
    p.setPen(QPen(QColor(205, 205, 210), 2.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(262, 150), QPointF(324, 139));
    drawBolt(p, QPointF(262, 150), 4);

    // Housing with a drop shadow.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 90));
    p.drawRoundedRect(box.translated(4, 5), 10, 10);
    QLinearGradient shell(box.topLeft(), box.bottomRight());
    shell.setColorAt(0, housing.lighter(112));
    shell.setColorAt(0.5, housing);
    shell.setColorAt(1, housing.darker(170));
    p.setPen(QPen(QColor(40, 44, 50), 1.2));
    p.setBrush(shell);
    p.drawRoundedRect(box, 10, 10);
    // Cover seam and four cover screws.
    p.setPen(QPen(QColor(120, 124, 132), 0.8));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(6, 6, -6, -6), 7, 7);
    for (QPointF s : {QPointF(104, 108), QPointF(264, 108), QPointF(104, 200), QPointF(264, 200)})
        drawBolt(p, s, 2.6);

    // Display window with "50.0".
    const QRectF lcd(112, 114, 92, 40);
    p.setPen(QPen(QColor(30, 32, 36), 1.2));
    p.setBrush(QColor(28, 30, 34));
    p.drawRoundedRect(lcd.adjusted(-4, -4, 4, 4), 4, 4);
    p.setBrush(vertical(lcd.top(), lcd.bottom(), {{0, QColor(150, 205, 120)}, {1, QColor(96, 150, 80)}}));
    p.setPen(Qt::NoPen);
    p.drawRect(lcd);
    const QColor segOn(20, 40, 18);
    const QColor segOff(120, 172, 98);
    drawDigit(p, 118, 120, 16, 28, 5, segOn, segOff);
    drawDigit(p, 140, 120, 16, 28, 0, segOn, segOff);
    p.fillRect(QRectF(160, 144, 4, 4), segOn);
    drawDigit(p, 168, 120, 16, 28, 0, segOn, segOff);
    // Percent sign as two dots and a bar.
    p.setPen(QPen(segOn, 1.4));
    p.drawLine(QPointF(190, 148), QPointF(200, 122));
    p.setBrush(segOn);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(191, 126), 2, 2);
    p.drawEllipse(QPointF(199, 145), 2, 2);

    // Four push buttons.
    for (int i = 0; i < 4; ++i) {
        const QPointF c(120 + i * 24, 178);
        QRadialGradient b(c - QPointF(2, 2), 9);
        b.setColorAt(0, QColor(110, 120, 135));
        b.setColorAt(1, QColor(30, 34, 42));
        p.setPen(QPen(QColor(15, 15, 20), 0.8));
        p.setBrush(b);
        p.drawRoundedRect(QRectF(c.x() - 8, c.y() - 6, 16, 12), 3, 3);
    }
    // Status lamp.
    QRadialGradient led(QPointF(216, 178), 6);
    led.setColorAt(0, QColor(200, 255, 170));
    led.setColorAt(0.5, QColor(40, 200, 40));
    led.setColorAt(1, QColor(0, 70, 0));
    p.setBrush(led);
    p.setPen(QPen(QColor(10, 30, 10), 0.6));
    p.drawEllipse(QPointF(216, 178), 4.5, 4.5);

    // Gauge block with supply and output gauges.
    p.setPen(QPen(QColor(20, 22, 26), 0.8));
    p.setBrush(rodShade(228, 270, QColor(160, 166, 176)));
    p.drawRect(QRectF(230, 118, 38, 80));
    drawGauge(p, QPointF(249, 136), 15, 0.72);
    drawGauge(p, QPointF(249, 176), 15, 0.45);

    // Air tube from the gauge block up to the actuator.
    QPainterPath tube;
    tube.moveTo(262, 118);
    tube.cubicTo(262, 92, 250, 92, 246, 100);
    tube.cubicTo(240, 110, 236, 96, 240, 86);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(70, 40, 10), 4.6, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(tube);
    p.setPen(QPen(QColor(214, 140, 70), 2.8, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(tube);
    p.setPen(QPen(QColor(255, 210, 150, 160), 0.8, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(tube.translated(-0.6, -0.6));

    // Cable gland and cable leaving to the left.
    p.setPen(QPen(QColor(20, 22, 26), 0.8));
    p.setBrush(rodShade(120, 140, QColor(150, 150, 156)));
    p.drawRect(QRectF(120, 212, 20, 12));
    QPainterPath cable;
    cable.moveTo(130, 224);
    cable.cubicTo(130, 246, 90, 236, 40, 240);
    cable.lineTo(0, 242);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(8, 8, 10), 5.0, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(cable);
    p.setPen(QPen(QColor(60, 64, 72), 1.2, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(cable.translated(-0.8, -1.2));
}

QImage drawSplash()
{
    QImage big(kSplashWidth * kSuper, kSplashHeight * kSuper, QImage::Format_RGB32);
    {
        QPainter p(&big);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(kSuper, kSuper);
        drawBackground(p);
        drawPipeAndBody(p);
        drawYokeAndActuator(p);
        drawPositioner(p);

        // Vignette keeps the corners, and the lower left, quiet.
        QRadialGradient vignette(QPointF(330, 180), 420);
        vignette.setColorAt(0.55, QColor(0, 0, 0, 0));
        vignette.setColorAt(1, QColor(0, 0, 0, 150));
        p.fillRect(QRectF(0, 0, kSplashWidth, kSplashHeight), vignette);
    }
    return big.scaled(kSplashWidth, kSplashHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB888);
}

bool writeBaselineJpeg(const QImage& rgb, const char* path, int quality)
{
    std::FILE* out = std::fopen(path, "wb");
    if (!out)
        return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);  // a failure here ends the tool, which is fine
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = JDIMENSION(rgb.width());
    cinfo.image_height = JDIMENSION(rgb.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);                  // JFIF header, sequential
    jpeg_set_quality(&cinfo, quality, TRUE);    // TRUE: baseline tables
    cinfo.optimize_coding = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.constScanLine(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(out) == 0;
}

// The icon: a valve symbol (two triangles) with a pipe and a square
// actuator head, in the 16 standard VGA colours plus transparency.
QImage drawIcon()
{
    const QList<QRgb> vga = {
        qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),     qRgb(128, 128, 0),
        qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128),   qRgb(192, 192, 192),
        qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),     qRgb(255, 255, 0),
        qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255),   qRgb(255, 255, 255),
    };
    QImage img(32, 32, QImage::Format_Indexed8);
    QList<QRgb> table = vga;
    table.append(qRgba(0, 0, 0, 0));
    img.setColorTable(table);
    img.fill(16);
    auto set = [&](int x, int y, int c) {
        if (x >= 0 && x < 32 && y >= 0 && y < 32)
            img.setPixel(x, y, uint(c));
    };
    auto box = [&](int x0, int y0, int x1, int y1, int c) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                set(x, y, c);
    };
    enum { Black = 0, Maroon = 1, Navy = 4, Silver = 7, Grey = 8, Red = 9, Lime = 10, Yellow = 11,
           Blue = 12, White = 15 };

    const int cy = 20;  // upper of the two centre rows of the pipe
    // Pipe stubs with flanges.
    box(0, cy - 2, 31, cy + 3, Grey);
    box(0, cy - 1, 31, cy - 1, White);
    box(0, cy + 3, 31, cy + 3, Black);
    box(4, cy - 4, 5, cy + 5, Silver);
    box(26, cy - 4, 27, cy + 5, Silver);
    // Valve body: two triangles meeting in the middle.
    for (int dx = 0; dx <= 7; ++dx) {
        const int h = 8 - dx;
        for (int x : {8 + dx, 23 - dx}) {
            box(x, cy - h, x, cy + 1 + h, Red);
            set(x, cy - h, Maroon);
            set(x, cy + 1 + h, Maroon);
        }
    }
    box(8, cy - 8, 8, cy + 9, Maroon);
    box(23, cy - 8, 23, cy + 9, Maroon);
    // Stem.
    box(15, 8, 16, cy, Silver);
    // Actuator head.
    box(7, 1, 24, 8, Blue);
    box(7, 1, 24, 1, White);
    box(7, 1, 7, 8, White);
    box(7, 8, 24, 8, Navy);
    box(24, 1, 24, 8, Navy);
    // Positioner box with its green lamp, linked to the stem.
    box(0, 9, 7, 15, Silver);
    box(0, 15, 7, 15, Grey);
    box(7, 9, 7, 15, Grey);
    box(1, 11, 3, 13, Black);
    box(2, 12, 2, 12, Lime);
    box(5, 11, 5, 13, Yellow);
    box(8, 11, 14, 12, Black);
    return img;
}

// The window icon's picture as the desktop menu shows it: the same shapes
// on its 32-unit grid, antialiased and shaded, for any size.
QImage drawDesktopIcon(int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);
    const QColor steel(150, 155, 165);
    const QPen outline(QColor(30, 30, 35), 0.35);

    // Pipe with its two flanges.
    p.setPen(outline);
    p.setBrush(pipeShade(18, 24, steel));
    p.drawRect(QRectF(0.2, 18, 31.6, 6));
    p.setBrush(rodShade(4, 6, steel.lighter(115)));
    p.drawRoundedRect(QRectF(4, 16, 2, 10), 0.4, 0.4);
    p.drawRoundedRect(QRectF(26, 16, 2, 10), 0.4, 0.4);
    // Valve body: two triangles meeting in the middle.
    QPainterPath body;
    body.moveTo(8, 12);
    body.lineTo(16, 21);
    body.lineTo(8, 30);
    body.closeSubpath();
    body.moveTo(24, 12);
    body.lineTo(16, 21);
    body.lineTo(24, 30);
    body.closeSubpath();
    p.setPen(QPen(QColor(110, 0, 0), 0.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(vertical(12, 30, {{0.0, QColor(255, 90, 80)}, {0.5, QColor(215, 20, 20)},
                                 {1.0, QColor(140, 0, 0)}}));
    p.drawPath(body);
    // Stem.
    p.setPen(outline);
    p.setBrush(rodShade(15, 17, steel.lighter(125)));
    p.drawRect(QRectF(15, 9, 2, 11.5));
    // Actuator head.
    p.setBrush(vertical(1, 9, {{0.0, QColor(90, 120, 255)}, {1.0, QColor(0, 0, 150)}}));
    p.drawRoundedRect(QRectF(7, 1, 18, 8), 1.2, 1.2);
    // Positioner box, its link to the stem, its green lamp and yellow label.
    p.setBrush(QColor(20, 20, 25));
    p.drawRect(QRectF(8, 11, 7, 2));
    p.setBrush(vertical(9, 16, {{0.0, QColor(225, 225, 230)}, {1.0, QColor(140, 140, 150)}}));
    p.drawRoundedRect(QRectF(0.3, 9, 7.7, 7), 0.8, 0.8);
    p.setBrush(QColor(20, 20, 25));
    p.drawRect(QRectF(1, 11, 3, 3));
    p.setPen(Qt::NoPen);
    QRadialGradient lamp(QPointF(2.3, 12.2), 1.4);
    lamp.setColorAt(0, QColor(200, 255, 200));
    lamp.setColorAt(1, QColor(0, 200, 0));
    p.setBrush(lamp);
    p.drawEllipse(QPointF(2.5, 12.5), 1.0, 1.0);
    p.setBrush(QColor(250, 220, 0));
    p.drawRect(QRectF(5, 11, 1.4, 3));
    return img;
}

// valve-diagnostics' icon: the desktop icon with a chart in front of it, a
// setpoint step (blue) and the position following it (red).
QImage drawDiagnosticsIcon(int size)
{
    QImage img = drawDesktopIcon(size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);
    const QRectF panel(13, 15, 18.5, 16.5);
    p.setPen(QPen(QColor(30, 30, 35), 0.5));
    p.setBrush(vertical(15, 31.5, {{0.0, QColor(255, 255, 255)}, {1.0, QColor(225, 230, 240)}}));
    p.drawRoundedRect(panel, 1.5, 1.5);
    p.setPen(QPen(QColor(170, 175, 185), 0.3, Qt::DotLine));
    for (qreal y : {19.0, 23.0, 27.0}) p.drawLine(QPointF(14.5, y), QPointF(30, y));
    QPainterPath step;
    step.moveTo(14.5, 28);
    step.lineTo(19, 28);
    step.lineTo(19, 18.5);
    step.lineTo(30, 18.5);
    p.setPen(QPen(QColor(30, 90, 210), 1.1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(step);
    QPainterPath response;
    response.moveTo(14.5, 28);
    response.lineTo(20, 28);
    response.cubicTo(21.5, 20, 23, 17.2, 25, 17.8);
    response.cubicTo(26.5, 18.3, 28, 18.6, 30, 18.5);
    p.setPen(QPen(QColor(215, 40, 30), 1.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(response);
    return img;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output dir>\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);

    const QImage splash = drawSplash();
    const QByteArray splashPath = (dir + QStringLiteral("/splash.jpg")).toLocal8Bit();
    if (!writeBaselineJpeg(splash, splashPath.constData(), 90)) {
        std::fprintf(stderr, "cannot write %s\n", splashPath.constData());
        return 1;
    }

    const QImage icon = drawIcon();
    if (!icon.save(dir + QStringLiteral("/icon.png"), "PNG")) {
        std::fprintf(stderr, "cannot write icon.png\n");
        return 1;
    }
    QImageWriter ico(dir + QStringLiteral("/icon.ico"), "ico");
    if (!ico.write(icon.convertToFormat(QImage::Format_ARGB32)))
        std::fprintf(stderr, "icon.ico not written: %s\n", qPrintable(ico.errorString()));

    for (const int size : {48, 128, 256}) {
        const QString sub = QStringLiteral("%1/desktop/icons/%2x%2").arg(dir).arg(size);
        if (!QDir().mkpath(sub) ||
            !drawDesktopIcon(size).save(sub + QStringLiteral("/%1.png").arg(QLatin1String(kAppId)), "PNG")) {
            std::fprintf(stderr, "cannot write the %d px desktop icon into %s\n", size, qPrintable(sub));
            return 1;
        }
        if (!drawDiagnosticsIcon(size).save(sub + QStringLiteral("/%1.png").arg(QLatin1String(kDiagnosticsId)), "PNG")) {
            std::fprintf(stderr, "cannot write the %d px diagnostics icon into %s\n", size, qPrintable(sub));
            return 1;
        }
    }
    return 0;
}
