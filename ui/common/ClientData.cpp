/*
 * Paints, at run time with QPainter, every picture and icon the client shows: the wizard, splash
 * and about backgrounds, the message-box, tip and progress pictures, the menu glyphs and the
 * friend, presence, program and history icons. Shared helpers in the unnamed namespace draw in
 * small fixed coordinate systems, either a unit square scaled to a box or a 16 x 16 grid, which
 * callers scale to the size they need. Every pixmap starts fully transparent, so anything left
 * unpainted is see-through. Menu pictures are addressed by one index that packs a kind and four
 * states, so MenuPictureIndex and MenuPicture must agree on the factor of four.
 */
#include "ui/common/ClientData.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <functional>
#include <initializer_list>

namespace {

// Shared palette: navy for dark tops and outlines, sky for middle tones, pale for light grounds;
// the scenes, the balls and the menu and history glyphs all reuse them.
const QColor kNavy(24, 52, 110);
const QColor kSky(112, 160, 214);
const QColor kPale(226, 236, 248);

// A closed outline through the corners, in order.
QPainterPath Outline(std::initializer_list<QPointF> Corners) {
    QPainterPath path;
    path.addPolygon(QPolygonF(Corners));
    // Without closeSubpath the last corner would not be joined back to the first, and a pen would
    // leave that edge undrawn.
    path.closeSubpath();
    return path;
}

// The program's bird, drawn into Box; Body and Wing are its two colours.
void PaintBird(QPainter& p, const QRectF& Box, const QColor& Body, const QColor& Wing) {
    // After the translate and scale, every shape below is given in the unit square of Box, so one
    // drawing serves every size; a non-square Box stretches the bird, as with the 32 x 30 box in
    // WizardIcon. save and restore hand the caller back its own transform, pen and brush.
    p.save();
    p.translate(Box.topLeft());
    p.scale(Box.width(), Box.height());
    p.setPen(Qt::NoPen);
    // Tail, then body and head, so the body covers the tail's root.
    p.setBrush(Wing);
    p.drawPath(Outline({{0.22, 0.56}, {0.02, 0.42}, {0.06, 0.72}}));
    p.setBrush(Body);
    p.drawEllipse(QPointF(0.45, 0.58), 0.30, 0.23);
    p.drawEllipse(QPointF(0.70, 0.38), 0.16, 0.16);
    QPainterPath wing;
    // The wing is painted after the body, so it lies on top of it.
    wing.moveTo(0.24, 0.52);
    wing.cubicTo(0.40, 0.40, 0.62, 0.46, 0.60, 0.56);
    wing.cubicTo(0.52, 0.70, 0.36, 0.74, 0.24, 0.52);
    p.setBrush(Wing);
    p.drawPath(wing);
    // Beak, then the white eye with its dark pupil set 0.01 to the right of the eye's centre.
    p.setBrush(QColor(242, 168, 46));
    p.drawPath(Outline({{0.84, 0.34}, {0.99, 0.40}, {0.84, 0.45}}));
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(0.74, 0.34), 0.045, 0.045);
    p.setBrush(QColor(20, 20, 30));
    p.drawEllipse(QPointF(0.75, 0.34), 0.022, 0.022);
    p.restore();
}

QPixmap NewPixmap(int Width, int Height) {
    QPixmap pixmap(Width, Height);
    // A new QPixmap's contents are undefined until it is filled, so this fill is what makes the
    // unpainted parts transparent.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// An icon holding a square picture of each size, each painted by Paint.
QIcon PaintedIcon(std::initializer_list<int> Sizes, const std::function<void(QPainter&, int Size)>& Paint) {
    // Each size gets its own pixmap and painter; an empty Sizes list returns an icon with no
    // pictures.
    QIcon icon;
    for (int size : Sizes) {
        QPixmap pixmap = NewPixmap(size, size);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        Paint(p, size);
        // The painter must be ended before the pixmap is handed to the icon, or the icon could
        // take a picture that is still being painted.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// A small icon drawn on a 16 x 16 grid, in the sizes the lists use.
QIcon GridIcon(const std::function<void(QPainter&)>& Paint) {
    // Paint is captured by reference, which holds because PaintedIcon calls it before returning;
    // at 32 pixels the scale is 2, so a pen 1 unit wide becomes 2 pixels.
    return PaintedIcon({16, 32}, [&Paint](QPainter& p, int Size) {
        p.scale(Size / 16.0, Size / 16.0);
        Paint(p);
    });
}

void PaintBranch(QPainter& p, const QRectF& Box) {
    p.save();
    // The pen width and every offset are fractions of Box, so the branch scales with it: for the
    // wizard's 148 x 34 box the pen is 1.7 wide and the right end is raised 2.72.
    QPen pen(QColor(92, 64, 40), Box.height() * 0.05, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(QPointF(Box.left(), Box.bottom()), QPointF(Box.right(), Box.bottom() - Box.height() * 0.08));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(86, 150, 84));
    p.drawEllipse(QPointF(Box.left() + Box.width() * 0.18, Box.bottom() - Box.height() * 0.08),
                  Box.width() * 0.07, Box.height() * 0.04);
    p.drawEllipse(QPointF(Box.left() + Box.width() * 0.86, Box.bottom() - Box.height() * 0.16),
                  Box.width() * 0.06, Box.height() * 0.035);
    p.restore();
}

// A shaded blue ball filling a 48 x 48 picture.
void PaintBall(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient's centre (18, 16) sits up and to the left of the ball's centre (24, 24), which
    // puts the light spot at the top left; radius 34 carries the gradient past the far edge.
    QRadialGradient ball(QPointF(18, 16), 34);
    ball.setColorAt(0, kSky.lighter(125));
    ball.setColorAt(1, kNavy);
    p.setPen(Qt::NoPen);
    p.setBrush(ball);
    // The 44-wide ball leaves a 2-pixel margin inside the 48 x 48 picture.
    p.drawEllipse(QRectF(2, 2, 44, 44));
}

// The bird on its branch against a sky, with soft rings around it: the
// wizards' and the splash's picture.
struct TScene {
    double SkyMiddle;  // where the sky's middle colour sits, 0 .. 1 down
    QPointF RingCentre;
    // Ring radii run RingFirst, RingFirst + RingStep and so on, up to no more than RingLast;
    // RingStep must be positive, or the loop in PaintScene never ends. RingAlpha is the white
    // pen's alpha, from 0 to 255.
    int RingFirst, RingStep, RingLast, RingWidth, RingAlpha;
    // Both boxes are in pixels of the finished picture.
    QRectF Branch, Bird;
};

// Painted back to front: sky, rings, branch, then the bird standing on the branch.
void PaintScene(QPainter& p, const QSize& Size, const TScene& Scene) {
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, Size.height());
    sky.setColorAt(0, kNavy);
    // SkyMiddle must lie between 0 and 1, the range of gradient stop positions.
    sky.setColorAt(Scene.SkyMiddle, kSky);
    sky.setColorAt(1, kPale);
    p.fillRect(QRect(QPoint(0, 0), Size), sky);
    p.setPen(QPen(QColor(255, 255, 255, Scene.RingAlpha), Scene.RingWidth));
    p.setBrush(Qt::NoBrush);
    // For the wizard picture, first 40, step 26 and last 120 give rings of radius 40, 66, 92 and
    // 118; the next, 144, passes 120 and stops the loop.
    for (int r = Scene.RingFirst; r <= Scene.RingLast; r += Scene.RingStep) p.drawEllipse(Scene.RingCentre, r, r);
    PaintBranch(p, Scene.Branch);
    PaintBird(p, Scene.Bird, QColor(245, 247, 252), QColor(170, 196, 232));
}

}  // namespace

// The ring centre x of 82 and the bird box spanning 26 to 138 both sit on the middle of the
// 164-wide picture.
QPixmap WizardImage() {
    QPixmap pixmap = NewPixmap(164, 314);
    QPainter p(&pixmap);
    PaintScene(p, pixmap.size(),
               {0.65, QPointF(82, 190), 40, 26, 120, 10, 40, QRectF(8, 196, 148, 34), QRectF(26, 140, 112, 100)});
    return pixmap;
}

// The bird box is 32 wide and 30 high, so the bird is slightly squat; ProgramIcon scales this
// picture for the window icons.
QPixmap WizardIcon() {
    QPixmap pixmap = NewPixmap(48, 48);
    QPainter p(&pixmap);
    PaintBall(p);
    PaintBird(p, QRectF(8, 9, 32, 30), QColor(248, 250, 255), QColor(176, 200, 236));
    return pixmap;
}

// Any Kind other than the three cases below leaves the picture transparent.
QPixmap MessagePicture(TMessageKind Kind) {
    QPixmap pixmap = NewPixmap(48, 48);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QFont font("DejaVu Sans");
    font.setPixelSize(30);
    font.setBold(true);
    p.setFont(font);
    switch (Kind) {
    case TMessageKind::Error: {
        QRadialGradient g(QPointF(18, 16), 34);
        g.setColorAt(0, QColor(240, 96, 84));
        g.setColorAt(1, QColor(168, 24, 24));
        p.setBrush(g);
        p.drawEllipse(QRectF(3, 3, 42, 42));
        // The ball was drawn with no pen, so only the cross has a stroke; round caps soften its
        // four ends.
        p.setPen(QPen(Qt::white, 5.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(16, 16), QPointF(32, 32));
        p.drawLine(QPointF(32, 16), QPointF(16, 32));
        break;
    }
    case TMessageKind::Warning: {
        // Apex at (24, 3) and base from x 2 to 46 at y 43, the same span the gradient runs over.
        const QPainterPath triangle = Outline({{24, 3}, {46, 43}, {2, 43}});
        QLinearGradient g(0, 3, 0, 43);
        g.setColorAt(0, QColor(255, 220, 90));
        g.setColorAt(1, QColor(232, 160, 20));
        p.setBrush(g);
        p.setPen(QPen(QColor(150, 100, 10), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(triangle);
        // The exclamation bar and dot are drawn without a pen, so they keep sharp filled edges
        // inside the triangle's outline.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 30, 10));
        p.drawRoundedRect(QRectF(21.5, 15, 5, 16), 2.5, 2.5);
        p.drawEllipse(QPointF(24, 36.5), 3, 3);
        break;
    }
    case TMessageKind::Information: {
        QRadialGradient g(QPointF(18, 16), 34);
        g.setColorAt(0, QColor(120, 170, 240));
        g.setColorAt(1, QColor(30, 80, 170));
        p.setBrush(g);
        p.drawEllipse(QRectF(3, 3, 42, 42));
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(24, 14.5), 3.5, 3.5);
        p.drawRoundedRect(QRectF(20.5, 21, 7, 17), 2, 2);
        break;
    }
    }
    return pixmap;
}

namespace {

// The bird's scene with the product's name and motto from TitleTop down, a
// rounded band for the window's own texts, and a frame.
QPixmap TitledScene(QSize Size, const TScene& Scene, qreal TitleTop, const QRectF& Band, const QColor& BandColour) {
    // Painted in order: scene, title, motto, band, then frame. The title row is 36 high from
    // TitleTop and the motto row 20 high from TitleTop + 34, so the rows overlap by 2. The band is
    // painted last apart from the frame and would cover any text under it, so callers place it
    // lower: the about picture's title spans 160 to 196, its motto ends at 214, and its band
    // starts at 226.
    QPixmap pixmap = NewPixmap(Size.width(), Size.height());
    QPainter p(&pixmap);
    PaintScene(p, pixmap.size(), Scene);
    QFont title("DejaVu Sans");
    title.setPixelSize(26);
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(255, 255, 255));
    p.drawText(QRectF(0, TitleTop, Size.width(), 36), Qt::AlignCenter, QStringLiteral("Tavo Quietbird"));
    QFont sub("DejaVu Sans");
    sub.setPixelSize(12);
    p.setFont(sub);
    p.setPen(QColor(236, 242, 252));
    p.drawText(QRectF(0, TitleTop + 34, Size.width(), 20), Qt::AlignCenter,
               QStringLiteral("Private messaging among friends"));
    p.setPen(Qt::NoPen);
    p.setBrush(BandColour);
    p.drawRoundedRect(Band, 8, 8);
    p.setPen(QPen(QColor(24, 52, 110), 2));
    p.setBrush(Qt::NoBrush);
    // A 2-wide pen is centred on the rectangle's edge, so an edge at 1 spans pixels 0 to 2 and the
    // frame sits flush with the picture's border.
    p.drawRect(QRectF(1, 1, Size.width() - 2, Size.height() - 2));
    return pixmap;
}

}  // namespace

// Rings of radius 50, 80, 110, 140 and 170 centred on (143, 120); the band's alpha of 150 lets the
// scene show through behind the start-up texts.
QPixmap SplashPicture() {
    // A pale band under the start-up texts, which the window writes on.
    return TitledScene(
        QSize(287, 307),
        {0.7, QPointF(143, 120), 50, 30, 170, 12, 36, QRectF(30, 126, 227, 40), QRectF(68, 52, 150, 132)}, 178,
        QRectF(14, 244, 259, 50), QColor(255, 255, 255, 150));
}

// 289 x 308 matches TfrmAbout's fixed size; the band runs from x 14 to 275 and y 226 to 292, where
// that form places its two labels.
QPixmap AboutPicture() {
    // The white ground the version and copyright are written on.
    return TitledScene(
        QSize(289, 308),
        {0.62, QPointF(144, 104), 44, 28, 160, 12, 36, QRectF(32, 112, 225, 38), QRectF(72, 40, 146, 128)}, 160,
        QRectF(14, 226, 261, 66), QColor(255, 255, 255));
}

QPixmap TipPicture() {
    QPixmap pixmap = NewPixmap(48, 48);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient glow(QPointF(24, 19), 22);
    glow.setColorAt(0, QColor(255, 250, 200));
    glow.setColorAt(0.6, QColor(255, 214, 64));
    glow.setColorAt(1, QColor(222, 160, 16));
    p.setPen(QPen(QColor(170, 120, 10), 1.2));
    p.setBrush(glow);
    QPainterPath bulb;
    bulb.addEllipse(QRectF(10, 3, 28, 28));
    // Uniting the circle with the trapezoid neck gives one outline, so the pen draws no seam where
    // the glass meets the neck.
    p.drawPath(bulb.united(Outline({{16, 25}, {32, 25}, {30, 34}, {18, 34}})));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(130, 134, 146));
    // Three screw bands at y 35, 38.5 and 42, then the tip from 44 to 47.
    for (int i = 0; i < 3; ++i) p.drawRoundedRect(QRectF(17, 35 + i * 3.5, 14, 2.8), 1.2, 1.2);
    p.setBrush(QColor(90, 92, 100));
    p.drawEllipse(QRectF(21, 44, 6, 3));
    p.setPen(QPen(QColor(255, 255, 255, 200), 2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Arc angles are in sixteenths of a degree, counted anticlockwise from three o'clock: this
    // highlight starts at 100 degrees and sweeps 80, across the bulb's upper left.
    p.drawArc(QRectF(15, 8, 14, 14), 100 * 16, 80 * 16);
    return pixmap;
}

QPixmap ProgressPicture() {
    QPixmap pixmap = NewPixmap(48, 48);
    QPainter p(&pixmap);
    // A key on the ball: the work behind the window is mostly about keys.
    PaintBall(p);
    const QColor gold(246, 196, 60);
    p.setBrush(gold);
    p.setPen(QPen(QColor(150, 110, 20), 1));
    // The bow is a circle at (16, 24), the shaft runs from x 22 to 40, and two teeth hang below
    // it; the navy hole, set 2 to the left of the bow's centre, is drawn last so it shows on top.
    p.drawEllipse(QPointF(16, 24), 8, 8);
    p.drawRect(QRectF(22, 21.5, 18, 5));
    p.drawRect(QRectF(33, 26, 3.5, 6));
    p.drawRect(QRectF(28, 26, 3, 4.5));
    p.setBrush(kNavy);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(14, 24), 3, 3);
    return pixmap;
}

// ---- The menus' and the friends list's pictures

namespace {

// Colours for the menu, friend and history glyphs, used alongside the first palette.
const QColor kRed(208, 44, 44);
const QColor kGreen(52, 168, 72);
const QColor kAmber(236, 164, 24);
const QColor kGrey(150, 150, 150);
const QColor kGold(226, 178, 40);

// Head and shoulders in Colour, filling most of Box.
void PaintPerson(QPainter& p, const QRectF& Box, const QColor& Colour) {
    const double w = Box.width(), h = Box.height();
    // The pen width is a sixteenth of the box width, so the outline scales with the figure.
    p.setPen(QPen(Colour.darker(150), w / 16.0));
    p.setBrush(Colour);
    QPainterPath shoulders;
    shoulders.moveTo(Box.left() + w * 0.12, Box.bottom() - h * 0.04);
    // The shoulders rise from near the bottom corners to 52% of the height and close along the
    // bottom; the head, drawn after them, sits on top at 30% down with radii of 21% of each side,
    // an ellipse when Box is not square.
    shoulders.cubicTo(Box.left() + w * 0.12, Box.top() + h * 0.52, Box.left() + w * 0.88, Box.top() + h * 0.52,
                      Box.left() + w * 0.88, Box.bottom() - h * 0.04);
    shoulders.closeSubpath();
    p.drawPath(shoulders);
    p.drawEllipse(QPointF(Box.left() + w * 0.5, Box.top() + h * 0.30), w * 0.21, h * 0.21);
}

void PaintEnvelope(QPainter& p, const QRectF& Box) {
    p.setPen(QPen(kNavy, 1));
    p.setBrush(Qt::white);
    p.drawRect(Box);
    // The flap's point sits 1 below the box centre, so the fold dips a little below half height.
    p.drawPolyline(QPolygonF({Box.topLeft(), QPointF(Box.center().x(), Box.center().y() + 1), Box.topRight()}));
}

void PaintMagnifier(QPainter& p, const QPointF& Centre, double Radius) {
    p.setPen(QPen(QColor(60, 60, 70), 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(Centre + QPointF(Radius * 0.7, Radius * 0.7), Centre + QPointF(Radius * 1.7, Radius * 1.7));
    p.setPen(QPen(QColor(60, 60, 70), 1.4));
    p.setBrush(QColor(210, 230, 250));
    p.drawEllipse(Centre, Radius, Radius);
}

// Each arm reaches 3 from the centre, so the plus is 6 across; flat caps keep the ends square.
void PaintPlus(QPainter& p, const QPointF& Centre, const QColor& Colour) {
    p.setPen(QPen(Colour, 2.2, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(Centre - QPointF(3, 0), Centre + QPointF(3, 0));
    p.drawLine(Centre - QPointF(0, 3), Centre + QPointF(0, 3));
}

void PaintNoEntry(QPainter& p, const QPointF& Centre, double Radius) {
    // The ring and bar widths scale with the radius: radius 6.2 gives a pen of about 1.94 and a
    // bar reaching 4.34 along each axis from the centre.
    p.setPen(QPen(kRed, Radius / 3.2));
    p.setBrush(Qt::white);
    p.drawEllipse(Centre, Radius, Radius);
    const double d = Radius * 0.7;
    p.drawLine(Centre + QPointF(-d, -d), Centre + QPointF(d, d));
}

void PaintBubble(QPainter& p, const QRectF& Box, const QColor& Colour) {
    p.setPen(QPen(Colour.darker(160), 1));
    p.setBrush(Colour);
    p.drawRoundedRect(Box, 3, 3);
    // The tail's top points sit 0.5 above the bubble's bottom edge, so once filled it covers that
    // stretch of the border and joins the bubble.
    QPolygonF tail({QPointF(Box.left() + 3, Box.bottom() - 0.5), QPointF(Box.left() + 2, Box.bottom() + 3),
                    QPointF(Box.left() + 7, Box.bottom() - 0.5)});
    p.drawPolygon(tail);
}

// A thick arrow from From to To, its head at To.
void PaintArrow(QPainter& p, const QPointF& From, const QPointF& To, const QColor& Colour) {
    // From and To must differ, since the direction is divided by the line's length. The shaft
    // stops 3 short of To so its flat end hides under the head, a triangle 4.5 deep and 7 wide;
    // the Send glyph's arrow from (6, 12.5) to (15, 12.5) ends its shaft at x 12 and the head's
    // base at 10.5, from y 9 to 16.
    const QLineF line(From, To);
    const QPointF unit = (To - From) / line.length();
    const QPointF across(-unit.y(), unit.x());
    p.setPen(QPen(Colour, 2.2, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(From, To - unit * 3);
    p.setPen(Qt::NoPen);
    p.setBrush(Colour);
    p.drawPolygon(QPolygonF({To, To - unit * 4.5 + across * 3.5, To - unit * 4.5 - across * 3.5}));
}

void PaintLetter(QPainter& p, const QRectF& Box, const QColor& Colour, const QString& Text) {
    p.setPen(Qt::NoPen);
    p.setBrush(Colour);
    p.drawEllipse(Box);
    QFont font;
    // The letter's pixel size is 80% of the box height, truncated: the 13-high boxes below give
    // 10.
    font.setPixelSize(static_cast<int>(Box.height() * 0.8));
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(Box, Qt::AlignCenter, Text);
}

// Draws one menu glyph on a 16 x 16 grid. Each case sets its own pen and brush before drawing, so
// no state from an earlier call carries over; Count draws nothing.
void PaintGlyph(QPainter& p, TMenuPicture Kind) {
    switch (Kind) {
    case TMenuPicture::DoNotDisturb:
        p.setPen(Qt::NoPen);
        p.setBrush(kRed);
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(4, 7, 8, 2.2));
        break;
    case TMenuPicture::Options: {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(96, 108, 128));
        // Eight teeth, 45 degrees apart, each reaching from 3.7 to 7.2 from the centre; save and
        // restore around each tooth keep the rotations from adding up.
        for (int i = 0; i < 8; ++i) {
            p.save();
            p.translate(8, 8);
            p.rotate(i * 45.0);
            p.drawRect(QRectF(-1.4, -7.2, 2.8, 3.5));
            p.restore();
        }
        p.drawEllipse(QPointF(8, 8), 5.2, 5.2);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(8, 8), 2.0, 2.0);
        break;
    }
    case TMenuPicture::Network:
    case TMenuPicture::WebPage: {
        // Network and WebPage share the globe; WebPage draws a page first and puts a smaller globe
        // over its lower right.
        const QRectF globe = Kind == TMenuPicture::WebPage ? QRectF(5, 5, 10, 10) : QRectF(1.5, 1.5, 13, 13);
        if (Kind == TMenuPicture::WebPage) {
            p.setPen(QPen(kNavy, 1));
            p.setBrush(Qt::white);
            p.drawRect(QRectF(1.5, 0.5, 10, 13));
        }
        p.setPen(QPen(kNavy, 1));
        p.setBrush(kSky);
        p.drawEllipse(globe);
        p.setBrush(Qt::NoBrush);
        // Narrowing the globe by 30% of its width on each side gives the meridian ellipse.
        p.drawEllipse(globe.adjusted(globe.width() * 0.3, 0, -globe.width() * 0.3, 0));
        p.drawLine(QPointF(globe.left(), globe.center().y()), QPointF(globe.right(), globe.center().y()));
        break;
    }
    case TMenuPicture::Key:
        p.setPen(QPen(kGold.darker(150), 1));
        p.setBrush(kGold);
        p.drawEllipse(QRectF(1, 4, 7, 7));
        p.drawRect(QRectF(7, 6.5, 8, 2.2));
        p.drawRect(QRectF(11, 8.5, 1.6, 3));
        p.drawRect(QRectF(13.4, 8.5, 1.6, 2));
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(4.5, 7.5), 1.2, 1.2);
        break;
    case TMenuPicture::Passphrase:
        p.setPen(QPen(QColor(110, 110, 120), 1.8));
        p.setBrush(Qt::NoBrush);
        // 0 to 180 degrees is the upper half, the shackle, and the two short lines carry its legs
        // down into the body.
        p.drawArc(QRectF(4, 1.5, 8, 9), 0, 180 * 16);
        p.drawLine(QPointF(4, 6), QPointF(4, 8));
        p.drawLine(QPointF(12, 6), QPointF(12, 8));
        p.setPen(QPen(kGold.darker(150), 1));
        p.setBrush(kGold);
        p.drawRoundedRect(QRectF(2.5, 7.5, 11, 7.5), 1.5, 1.5);
        p.setBrush(QColor(60, 50, 20));
        p.drawEllipse(QPointF(8, 11), 1.2, 1.2);
        break;
    case TMenuPicture::About:
        PaintLetter(p, QRectF(1.5, 1.5, 13, 13), kNavy, QStringLiteral("i"));
        break;
    case TMenuPicture::Help:
        PaintLetter(p, QRectF(1.5, 1.5, 13, 13), QColor(40, 110, 200), QStringLiteral("?"));
        break;
    case TMenuPicture::Logoff:
        p.setPen(QPen(kRed, 2, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // The arc starts at 120 degrees and sweeps 300, leaving a 60-degree gap centred on the
        // top, where the vertical line stands.
        p.drawArc(QRectF(2.5, 3, 11, 11), 120 * 16, 300 * 16);
        p.drawLine(QPointF(8, 1.5), QPointF(8, 7.5));
        break;
    case TMenuPicture::Debug:
        p.setPen(QPen(QColor(80, 50, 30), 1));
        // The legs are drawn first, so the body painted over them hides their middle.
        for (double y : {6.0, 9.0, 12.0}) p.drawLine(QPointF(2, y - 1), QPointF(14, y + 1));
        p.setBrush(QColor(150, 90, 50));
        p.drawEllipse(QRectF(4.5, 4, 7, 10));
        p.setBrush(QColor(80, 50, 30));
        p.drawEllipse(QRectF(6, 1.5, 4, 3.5));
        break;
    case TMenuPicture::AddFriend:
        PaintPerson(p, QRectF(0, 0, 12, 14), kSky);
        PaintPlus(p, QPointF(12, 12), kGreen);
        break;
    case TMenuPicture::Details:
        p.setPen(QPen(kNavy, 1));
        p.setBrush(kPale);
        p.drawRect(QRectF(0.5, 2.5, 15, 11));
        PaintPerson(p, QRectF(1.5, 4, 6, 8), kSky);
        p.setPen(QPen(kNavy, 1));
        for (double y : {5.5, 8.0, 10.5}) p.drawLine(QPointF(9, y), QPointF(14, y));
        break;
    case TMenuPicture::Delete:
        p.setPen(QPen(kRed, 2.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(3, 3), QPointF(13, 13));
        p.drawLine(QPointF(13, 3), QPointF(3, 13));
        break;
    case TMenuPicture::Ignore:
        PaintNoEntry(p, QPointF(8, 8), 6.2);
        break;
    case TMenuPicture::IgnoreList:
        p.setPen(QPen(kNavy, 1.4));
        for (double y : {3.0, 6.5, 10.0}) p.drawLine(QPointF(1, y), QPointF(10, y));
        PaintNoEntry(p, QPointF(11.5, 11.5), 3.6);
        break;
    case TMenuPicture::FindPerson:
        PaintPerson(p, QRectF(0, 0, 11, 13), kSky);
        PaintMagnifier(p, QPointF(10, 9), 3.2);
        break;
    case TMenuPicture::Invite:
        PaintEnvelope(p, QRectF(0.5, 2.5, 12, 9));
        PaintPlus(p, QPointF(12, 12), kGreen);
        break;
    case TMenuPicture::Message:
        PaintEnvelope(p, QRectF(0.5, 3.5, 15, 10));
        break;
    case TMenuPicture::Chat:
        PaintBubble(p, QRectF(0.5, 1.5, 10, 7), kSky);
        PaintBubble(p, QRectF(5.5, 6.5, 10, 6), QColor(240, 240, 200));
        break;
    case TMenuPicture::Voice:
        p.setPen(QPen(QColor(60, 60, 70), 1));
        p.setBrush(QColor(120, 130, 150));
        p.drawRoundedRect(QRectF(5.5, 0.5, 5, 9), 2.5, 2.5);
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(3.5, 4, 9, 8), 180 * 16, 180 * 16);
        p.drawLine(QPointF(8, 12), QPointF(8, 15));
        p.drawLine(QPointF(5, 15), QPointF(11, 15));
        break;
    case TMenuPicture::Email: {
        QFont font;
        font.setPixelSize(15);
        font.setBold(true);
        p.setFont(font);
        p.setPen(kNavy);
        // The text box starts 1 above the grid, which lifts the sign by one unit.
        p.drawText(QRectF(0, -1, 16, 17), Qt::AlignCenter, QStringLiteral("@"));
        break;
    }
    case TMenuPicture::Forum:
        PaintPerson(p, QRectF(0, 4, 7, 10), kSky);
        PaintPerson(p, QRectF(9, 4, 7, 10), kAmber);
        // The middle figure is drawn last, so it stands in front of the other two.
        PaintPerson(p, QRectF(4, 1, 8, 14), kGreen);
        break;
    case TMenuPicture::FindForum:
        PaintBubble(p, QRectF(0.5, 1.5, 10, 7), kSky);
        PaintMagnifier(p, QPointF(10, 9.5), 3.2);
        break;
    case TMenuPicture::History:
        p.setPen(QPen(kNavy, 1.2));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setPen(QPen(kNavy, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 8), QPointF(8, 4));
        p.drawLine(QPointF(8, 8), QPointF(11, 10));
        break;
    case TMenuPicture::Show:
        p.setPen(QPen(kNavy, 1));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(1.5, 2.5, 13, 11));
        p.setBrush(kNavy);
        p.drawRect(QRectF(1.5, 2.5, 13, 3));
        break;
    case TMenuPicture::Choice:
        p.setPen(QPen(kNavy, 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(4.5, 4.5, 7, 7));
        break;
    case TMenuPicture::Colour:
        p.setPen(QPen(QColor(120, 90, 50), 1));
        p.setBrush(QColor(236, 208, 160));
        p.drawEllipse(QRectF(0.5, 2.5, 15, 11));
        p.setPen(Qt::NoPen);
        p.setBrush(kRed);
        p.drawEllipse(QPointF(5, 6), 1.7, 1.7);
        p.setBrush(kGreen);
        p.drawEllipse(QPointF(9, 5.5), 1.7, 1.7);
        p.setBrush(QColor(40, 90, 210));
        p.drawEllipse(QPointF(12, 8.5), 1.7, 1.7);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(5.5, 10), 1.8, 1.8);
        break;
    case TMenuPicture::Send:
        PaintEnvelope(p, QRectF(0.5, 1.5, 11, 8));
        PaintArrow(p, QPointF(6, 12.5), QPointF(15, 12.5), kGreen);
        break;
    case TMenuPicture::Reply: {
        p.setPen(QPen(kNavy, 2, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        QPainterPath back;
        back.moveTo(4, 6);
        back.lineTo(10, 6);
        back.cubicTo(14.5, 6, 14.5, 13, 10, 13);
        back.lineTo(7, 13);
        p.drawPath(back);
        p.setPen(Qt::NoPen);
        p.setBrush(kNavy);
        p.drawPolygon(QPolygonF({QPointF(0.5, 6), QPointF(5.5, 2), QPointF(5.5, 10)}));
        break;
    }
    case TMenuPicture::Attach: {
        p.setPen(QPen(QColor(90, 96, 110), 1.4, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        QPainterPath clip;
        clip.moveTo(10, 5);
        clip.lineTo(10, 12);
        // Unlike drawArc, QPainterPath::arcTo takes whole degrees, and a negative sweep runs
        // clockwise.
        clip.arcTo(QRectF(5, 9.5, 5, 5), 0, -180);
        clip.lineTo(5, 3.5);
        clip.arcTo(QRectF(5, 1, 7, 5), 180, -180);
        clip.lineTo(12, 12.5);
        p.drawPath(clip);
        break;
    }
    case TMenuPicture::Save:
        p.setPen(QPen(kNavy, 1));
        p.setBrush(kPale);
        p.drawRect(QRectF(1.5, 10.5, 13, 4));
        PaintArrow(p, QPointF(8, 1), QPointF(8, 11), kGreen);
        break;
    case TMenuPicture::Open:
        p.setPen(QPen(kGold.darker(160), 1));
        p.setBrush(kGold);
        // The folder's back is drawn first and its lighter, slanted front over it.
        p.drawPolygon(QPolygonF({QPointF(0.5, 3.5), QPointF(6, 3.5), QPointF(7.5, 5), QPointF(14.5, 5),
                                 QPointF(14.5, 13.5), QPointF(0.5, 13.5)}));
        p.setBrush(kGold.lighter(130));
        p.drawPolygon(
            QPolygonF({QPointF(2.5, 7.5), QPointF(15.5, 7.5), QPointF(14.5, 13.5), QPointF(0.5, 13.5)}));
        break;
    case TMenuPicture::Count:
        break;
    }
}

}  // namespace

// Each kind takes four consecutive indices: +0 plain, +1 selected, +2 checked, +3 checked and
// selected. The kind with value 3 uses 12 to 15, and Count times four is the first index past the
// end.
int32_t MenuPictureIndex(TMenuPicture Kind) {
    return static_cast<int32_t>(Kind) * 4;
}

QPixmap MenuPicture(int32_t Index) {
    QPixmap pixmap = NewPixmap(16, 16);
    // A negative index, or one at or past the last kind, gives a blank transparent picture.
    if (Index < 0 || Index >= MenuPictureIndex(TMenuPicture::Count)) return pixmap;
    const auto kind = static_cast<TMenuPicture>(Index / 4);
    const bool selected = Index % 4 == 1 || Index % 4 == 3;
    const bool checked = Index % 4 >= 2;
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // For a checked Choice the frame holds a filled dot in place of the glyph, and the early
    // return skips the raised shadow; selection only lightens the frame's ground.
    if (checked) {
        // A pressed button behind the picture.
        p.setPen(QPen(kNavy, 1));
        p.setBrush(selected ? kPale.lighter(104) : kPale);
        p.drawRect(QRectF(0.5, 0.5, 15, 15));
        if (kind == TMenuPicture::Choice) {
            p.setPen(Qt::NoPen);
            p.setBrush(kNavy);
            p.drawEllipse(QPointF(8, 8), 3.2, 3.2);
            return pixmap;
        }
    }
    // The glyph is painted into its own pixmap, and SourceIn then turns every painted pixel
    // translucent black while keeping its shape and alpha. That copy goes down at (1, 1) and the
    // real glyph is shifted up and left by half a pixel, so the two stand 1.5 apart.
    if (selected) {
        // Raised: the picture lifts off its shadow.
        QPixmap shadow = NewPixmap(16, 16);
        {
            QPainter s(&shadow);
            s.setRenderHint(QPainter::Antialiasing);
            PaintGlyph(s, kind);
            s.setCompositionMode(QPainter::CompositionMode_SourceIn);
            s.fillRect(shadow.rect(), QColor(0, 0, 0, 70));
        }
        p.drawPixmap(1, 1, shadow);
        p.translate(-0.5, -0.5);
    }
    PaintGlyph(p, kind);
    return pixmap;
}

QIcon FriendIcon(int32_t Index) {
    // Indices 0 to 3 are grey, green, red and amber figures, and 4 to 7 the same figures with a
    // gold shield; anything else falls back to 0. For example, 6 picks red, from 6 % 4, and adds
    // the shield.
    static const QColor presence[] = {kGrey, kGreen, kRed, kAmber};
    const int32_t i = Index < 0 || Index >= 8 ? 0 : Index;
    return GridIcon([i](QPainter& p) {
        PaintPerson(p, QRectF(1, 0.5, 13, 15), presence[i % 4]);
        if (i < 4) return;
        // A strong key: a gold shield at the foot.
        QPainterPath shield;
        shield.moveTo(10.5, 8.5);
        shield.lineTo(15.5, 8.5);
        shield.lineTo(15.5, 12);
        shield.cubicTo(15.5, 14, 13, 15.5, 13, 15.5);
        shield.cubicTo(13, 15.5, 10.5, 14, 10.5, 12);
        shield.closeSubpath();
        p.setPen(QPen(kGold.darker(170), 0.8));
        p.setBrush(kGold);
        p.drawPath(shield);
    });
}

QPixmap MainStripPicture(int Width, int Height) {
    // The pixmap is kept at least 1 x 1, but the gradient and text box use the given Width and
    // Height as they are.
    QPixmap pixmap = NewPixmap(std::max(Width, 1), std::max(Height, 1));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient shade(0, 0, Width, 0);
    shade.setColorAt(0, kNavy);
    shade.setColorAt(1, kSky);
    p.fillRect(pixmap.rect(), shade);
    // The bird is a square Height - 4 on a side at the left end, and the text starts at Height +
    // 2, just past it.
    PaintBird(p, QRectF(3, 2, Height - 4, Height - 4), QColor(226, 236, 248), QColor(150, 186, 230));
    QFont font;
    // The text is 55% of the strip's height but never under 8 pixels: a 20-high strip gives 11.
    font.setPixelSize(std::max(8, Height * 11 / 20));
    font.setItalic(true);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(Height + 2, 0, Width - Height - 4, Height), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Tavo Quietbird"));
    return pixmap;
}

QIcon PresenceIcon(TClientState State) {
    QColor badge;
    // The mask keeps the low seven bits before the state is compared; any other value gets the
    // grey badge.
    switch (State & 0x7F) {
    case csOnline:
        badge = QColor(52, 168, 72);
        break;
    case csDoNotDisturb:
        badge = QColor(208, 44, 44);
        break;
    case csAway:
        badge = QColor(236, 164, 24);
        break;
    default:
        badge = QColor(150, 150, 150);
        break;
    }
    // Offline is read from the badge colour, so every state other than online, do-not-disturb or
    // away gets the pale grey bird.
    const bool offline = badge == QColor(150, 150, 150);
    return PaintedIcon({16, 22, 32, 48}, [&](QPainter& p, int size) {
        PaintBird(p, QRectF(0, 0, size, size * 0.95), offline ? QColor(200, 204, 212) : QColor(70, 116, 196),
                  offline ? QColor(160, 164, 172) : QColor(30, 64, 140));
        p.setPen(QPen(Qt::white, size / 16.0));
        p.setBrush(badge);
        // The badge radius is a fifth of the size, inset 0.5 from the bottom-right corner: at 32
        // pixels the radius is 6.4, the centre is (25.1, 25.1) and the white ring is 2 wide.
        const double r = size * 0.2;
        p.drawEllipse(QPointF(size - r - 0.5, size - r - 0.5), r, r);
    });
}

QIcon ProgramIcon() {
    QIcon icon;
    // The 48-pixel WizardIcon is painted again for each size and smoothly rescaled, down to 16 and
    // 32 and up to 64.
    for (int size : {16, 32, 48, 64}) icon.addPixmap(WizardIcon().scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return icon;
}

namespace {

// An envelope filling a 16 x 16 box; Open shows its flap up and a page.
void PaintEnvelope(QPainter& p, const QColor& Paper, const QColor& Edge, bool Open) {
    // This overload fills the whole 16 x 16 grid and differs from the box-based one by its
    // parameters. When Open, the raised flap with its peak at (8, 1) and a white page are drawn
    // before the body, so the body hides their lower parts; the fold then dips to 11.5 instead of
    // 10.5.
    const QRectF body(1.5, 5.5, 13, 9);
    p.setPen(QPen(Edge, 1));
    if (Open) {
        QPainterPath flap;
        flap.moveTo(body.left(), body.top());
        flap.lineTo(8, 1);
        flap.lineTo(body.right(), body.top());
        p.setBrush(Paper.darker(110));
        p.drawPath(flap);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(4, 3, 8, 7));
    }
    p.setBrush(Paper);
    p.drawRect(body);
    QPainterPath fold;
    fold.moveTo(body.left(), body.top());
    fold.lineTo(8, Open ? 11.5 : 10.5);
    fold.lineTo(body.right(), body.top());
    p.setBrush(Qt::NoBrush);
    p.drawPath(fold);
}

// A small round mark at the top right: something waits to be read.
void PaintUnreadMark(QPainter& p) {
    p.setPen(QPen(QColor(120, 20, 10), 0.8));
    p.setBrush(QColor(226, 60, 40));
    p.drawEllipse(QPointF(12.5, 3.5), 3, 3);
}

void PaintPage(QPainter& p, const QColor& Paper, const QColor& Edge) {
    p.setPen(QPen(Edge, 1));
    p.setBrush(Paper);
    // The cut from (10, 1.5) to (12.5, 4) is the page's folded top-right corner; four ruled lines
    // are drawn below in a lighter shade of the edge colour.
    p.drawPath(Outline({{3.5, 1.5}, {10, 1.5}, {12.5, 4}, {12.5, 14.5}, {3.5, 14.5}}));
    p.setPen(QPen(Edge.lighter(150), 1));
    for (double y : {6.5, 8.5, 10.5, 12.5}) p.drawLine(QPointF(5, y), QPointF(11, y));
}

// Draws a history entry's icon on the 16 x 16 grid; indices 0 to 6 each have their own picture,
// and any other index, negative ones included, gets the grey envelope.
void PaintHistoryIcon(QPainter& p, int32_t Index) {
    const QColor edge(70, 80, 100);
    switch (Index) {
    case 0:  // a letter read
        PaintEnvelope(p, QColor(236, 232, 220), edge, true);
        break;
    case 1:  // a letter not read yet
        PaintEnvelope(p, QColor(250, 226, 140), QColor(120, 90, 20), false);
        PaintUnreadMark(p);
        break;
    case 2: {  // the user's own copy of a sent letter
        PaintEnvelope(p, kPale, kNavy, false);
        p.setPen(QPen(QColor(20, 90, 30), 0.8));
        p.setBrush(QColor(70, 170, 80));
        // The green arrow over the envelope points right, marking the letter as sent.
        p.drawPath(Outline({{7, 2.5}, {12, 2.5}, {12, 0.5}, {15.5, 4}, {12, 7.5}, {12, 5.5}, {7, 5.5}}));
        break;
    }
    case 3:  // a chat transcript: two speech bubbles
        p.setPen(QPen(kNavy, 1));
        p.setBrush(kSky.lighter(130));
        p.drawRoundedRect(QRectF(0.5, 1.5, 10, 7), 2.5, 2.5);
        p.setBrush(QColor(250, 226, 140));
        p.drawRoundedRect(QRectF(5.5, 7.5, 10, 7), 2.5, 2.5);
        break;
    case 4:  // a message of the day, read
    case 5:  // one not read yet
        PaintPage(p, Index == 5 ? QColor(255, 252, 230) : QColor(240, 240, 236), edge);
        // The bird on the page is navy while unread and greyed once read.
        PaintBird(p, QRectF(1, 7, 9, 8), Index == 5 ? kNavy : QColor(120, 130, 150), kSky);
        if (Index == 5) PaintUnreadMark(p);
        break;
    case 6:  // an entry of a kind that is never written
        PaintPage(p, QColor(228, 228, 228), QColor(140, 140, 140));
        break;
    default:  // an entry of no known kind
        PaintEnvelope(p, QColor(220, 220, 220), QColor(140, 140, 140), false);
        break;
    }
}

}  // namespace

// Each history icon holds 16- and 32-pixel pictures painted from the same grid drawing.
QIcon HistoryIcon(int32_t Index) {
    return GridIcon([Index](QPainter& p) { PaintHistoryIcon(p, Index); });
}
