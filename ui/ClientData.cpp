/*
 * Draws all of the program's pictures and icons with QPainter at run time, so no image files are
 * needed. Each public function makes a transparent pixmap with NewPixmap, paints on it and returns
 * it. The icon functions paint the same drawing at several sizes and add each pixmap to one QIcon.
 * Shared helpers in the anonymous namespaces do the work. PaintBird draws the bird in a unit
 * square stretched to a box. PaintScene lays sky, rings, branch and bird from a TScene, and
 * TitledScene adds the title texts, a band and a frame on top. The three colour constants tie the
 * scene, the ball and the history icons together.
 */
#include "ui/ClientData.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

// Navy, sky blue and pale blue are reused by the ball, the sky gradient, the key's hole and
// several history icons.
const QColor kNavy(24, 52, 110);
const QColor kSky(112, 160, 214);
const QColor kPale(226, 236, 248);

// The program's bird, drawn into Box; Body and Wing are its two colours.
void PaintBird(QPainter& p, const QRectF& Box, const QColor& Body, const QColor& Wing) {
    // The transform, pen and brush changed here are put back by restore, so callers keep drawing
    // in their own pixel coordinates afterwards.
    p.save();
    p.translate(Box.topLeft());
    p.scale(Box.width(), Box.height());
    p.setPen(Qt::NoPen);
    // Tail, then body and head, so the body covers the tail's root.
    QPainterPath tail;
    tail.moveTo(0.22, 0.56);
    tail.lineTo(0.02, 0.42);
    tail.lineTo(0.06, 0.72);
    tail.closeSubpath();
    p.setBrush(Wing);
    p.drawPath(tail);
    p.setBrush(Body);
    p.drawEllipse(QPointF(0.45, 0.58), 0.30, 0.23);
    p.drawEllipse(QPointF(0.70, 0.38), 0.16, 0.16);
    // The wing is painted after the body so it lies on top of it; the beak and eye come last for
    // the same reason.
    QPainterPath wing;
    wing.moveTo(0.24, 0.52);
    wing.cubicTo(0.40, 0.40, 0.62, 0.46, 0.60, 0.56);
    wing.cubicTo(0.52, 0.70, 0.36, 0.74, 0.24, 0.52);
    p.setBrush(Wing);
    p.drawPath(wing);
    QPainterPath beak;
    beak.moveTo(0.84, 0.34);
    beak.lineTo(0.99, 0.40);
    beak.lineTo(0.84, 0.45);
    beak.closeSubpath();
    p.setBrush(QColor(242, 168, 46));
    p.drawPath(beak);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(0.74, 0.34), 0.045, 0.045);
    p.setBrush(QColor(20, 20, 30));
    // The pupil sits 0.01 to the right of the eye's white, towards the beak, so the bird looks
    // forward.
    p.drawEllipse(QPointF(0.75, 0.34), 0.022, 0.022);
    p.restore();
}

QPixmap NewPixmap(int Width, int Height) {
    // A new QPixmap's pixels are undefined, so the fill keeps every unpainted area transparent.
    QPixmap pixmap(Width, Height);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

void PaintBranch(QPainter& p, const QRectF& Box) {
    p.save();
    // The pen width is 5% of the box height; for the wizard's Branch (8, 196, 148, 34) that is 1.7
    // px, and the line rises 2.72 px from left to right.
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
    // The gradient centre (18, 16) lies up and left of the ball's centre (24, 24), which gives the
    // highlight; a radius of 34 reaches about the far edge, so the rim is nearly navy.
    QRadialGradient ball(QPointF(18, 16), 34);
    ball.setColorAt(0, kSky.lighter(125));
    ball.setColorAt(1, kNavy);
    p.setPen(Qt::NoPen);
    p.setBrush(ball);
    p.drawEllipse(QRectF(2, 2, 44, 44));
}

// The bird on its branch against a sky, with soft rings around it: the
// wizards' and the splash's picture.
struct TScene {
    double SkyMiddle;  // where the sky's middle colour sits, 0 .. 1 down
    QPointF RingCentre;
    // Rings are white circles of radius RingFirst, RingFirst + RingStep and so on up to RingLast;
    // RingWidth is the pen width and RingAlpha the white's alpha.
    int RingFirst, RingStep, RingLast, RingWidth, RingAlpha;
    // Both boxes are in pixels of the whole picture.
    QRectF Branch, Bird;
};

void PaintScene(QPainter& p, const QSize& Size, const TScene& Scene) {
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, Size.height());
    sky.setColorAt(0, kNavy);
    sky.setColorAt(Scene.SkyMiddle, kSky);
    sky.setColorAt(1, kPale);
    p.fillRect(QRect(QPoint(0, 0), Size), sky);
    p.setPen(QPen(QColor(255, 255, 255, Scene.RingAlpha), Scene.RingWidth));
    p.setBrush(Qt::NoBrush);
    // RingStep must be above zero or this loop never ends; for the wizard's 40, 26, 120 the radii
    // are 40, 66, 92 and 118, because 144 is past 120.
    for (int r = Scene.RingFirst; r <= Scene.RingLast; r += Scene.RingStep) p.drawEllipse(Scene.RingCentre, r, r);
    // The branch is drawn before the bird so that the bird sits on it.
    PaintBranch(p, Scene.Branch);
    PaintBird(p, Scene.Bird, QColor(245, 247, 252), QColor(170, 196, 232));
}

}  // namespace

QPixmap WizardImage() {
    // The scene's values in field order: sky middle at 65% down, rings centred at (82, 190), the
    // branch box and then the bird box.
    QPixmap pixmap = NewPixmap(164, 314);
    QPainter p(&pixmap);
    PaintScene(p, pixmap.size(),
               {0.65, QPointF(82, 190), 40, 26, 120, 10, 40, QRectF(8, 196, 148, 34), QRectF(26, 140, 112, 100)});
    return pixmap;
}

QPixmap WizardIcon() {
    QPixmap pixmap = NewPixmap(48, 48);
    QPainter p(&pixmap);
    PaintBall(p);
    // The bird is drawn inside the ball in pale colours so it stands out on the blue.
    PaintBird(p, QRectF(8, 9, 32, 30), QColor(248, 250, 255), QColor(176, 200, 236));
    return pixmap;
}

QPixmap MessagePicture(TMessageKind Kind) {
    // A Kind that matches none of the cases returns the pixmap still fully transparent.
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
        // The pen was NoPen for the disc; only the cross gets the thick white round-capped pen.
        p.setPen(QPen(Qt::white, 5.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(16, 16), QPointF(32, 32));
        p.drawLine(QPointF(32, 16), QPointF(16, 32));
        break;
    }
    case TMessageKind::Warning: {
        QPainterPath triangle;
        triangle.moveTo(24, 3);
        triangle.lineTo(46, 43);
        triangle.lineTo(2, 43);
        triangle.closeSubpath();
        QLinearGradient g(0, 3, 0, 43);
        g.setColorAt(0, QColor(255, 220, 90));
        g.setColorAt(1, QColor(232, 160, 20));
        p.setBrush(g);
        p.setPen(QPen(QColor(150, 100, 10), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(triangle);
        // The pen is cleared so the bar and dot of the exclamation mark are drawn without an
        // outline.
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
        // The white dot and the rounded bar form a letter i.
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
    // The title goes in a 36 px strip at TitleTop and the motto in a 20 px strip 34 px lower, both
    // centred across the full width. The band follows, and the frame is drawn last.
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
    // The frame's rectangle is inset by 1 so the 2 px pen, centred on its edge, covers pixels 0 to
    // 2 and stays inside the picture.
    p.drawRect(QRectF(1, 1, Size.width() - 2, Size.height() - 2));
    return pixmap;
}

}  // namespace

// The motto ends at 178 + 54 = 232, above the band running from 244 to 294; an alpha of 150 lets
// the scene show through the band.
QPixmap SplashPicture() {
    // A pale band under the start-up texts, which the window writes on.
    return TitledScene(
        QSize(287, 307),
        {0.7, QPointF(143, 120), 50, 30, 170, 12, 36, QRectF(30, 126, 227, 40), QRectF(68, 52, 150, 132)}, 178,
        QRectF(14, 244, 259, 50), QColor(255, 255, 255, 150));
}

// The motto ends at 160 + 54 = 214, above the opaque band from 226 to 292.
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
    QPainterPath neck;
    neck.moveTo(16, 25);
    neck.lineTo(32, 25);
    neck.lineTo(30, 34);
    neck.lineTo(18, 34);
    neck.closeSubpath();
    // Uniting the bulb and the neck into one path gives one outline with no line across the join.
    p.drawPath(bulb.united(neck));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(130, 134, 146));
    // Three screw rings at y 35, 38.5 and 42, then the contact at y 44 to 47.
    for (int i = 0; i < 3; ++i) p.drawRoundedRect(QRectF(17, 35 + i * 3.5, 14, 2.8), 1.2, 1.2);
    p.setBrush(QColor(90, 92, 100));
    p.drawEllipse(QRectF(21, 44, 6, 3));
    p.setPen(QPen(QColor(255, 255, 255, 200), 2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Angles are in sixteenths of a degree: the highlight starts at 100° and sweeps 80° across the
    // bulb's upper left.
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
    // The key is drawn as a bow disc, a shaft from x 22 to 40 and two bits below the shaft; the
    // navy hole goes on last so it cuts into the bow.
    p.drawEllipse(QPointF(16, 24), 8, 8);
    p.drawRect(QRectF(22, 21.5, 18, 5));
    p.drawRect(QRectF(33, 26, 3.5, 6));
    p.drawRect(QRectF(28, 26, 3, 4.5));
    p.setBrush(kNavy);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(14, 24), 3, 3);
    return pixmap;
}

QIcon PresenceIcon(TClientState State) {
    QColor badge;
    // Masking with 0x7F ignores bit 0x80, so a state with that bit set gets the same badge as one
    // without it; any other value gets grey.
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
    QIcon icon;
    for (int size : {16, 22, 32, 48}) {
        QPixmap pixmap = NewPixmap(size, size);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // Offline is recognised by the grey badge, so every state that falls to the default case
        // also gets the grey bird.
        const bool offline = badge == QColor(150, 150, 150);
        PaintBird(p, QRectF(0, 0, size, size * 0.95), offline ? QColor(200, 204, 212) : QColor(70, 116, 196),
                  offline ? QColor(160, 164, 172) : QColor(30, 64, 140));
        p.setPen(QPen(Qt::white, size / 16.0));
        p.setBrush(badge);
        const double r = size * 0.2;
        // The badge radius is 20% of the size; at 16 px r is 3.2 and the centre (12.3, 12.3),
        // which keeps the 1 px white ring just inside the corner.
        p.drawEllipse(QPointF(size - r - 0.5, size - r - 0.5), r, r);
        icon.addPixmap(pixmap);
    }
    return icon;
}

QIcon ProgramIcon() {
    QIcon icon;
    // WizardIcon is painted again for each size; the 64 px entry is scaled up from the 48 px
    // picture.
    for (int size : {16, 32, 48, 64}) icon.addPixmap(WizardIcon().scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return icon;
}

namespace {

// An envelope filling a 16 x 16 box; Open shows its flap up and a page.
void PaintEnvelope(QPainter& p, const QColor& Paper, const QColor& Edge, bool Open) {
    // The envelope body is a 13 x 9 box; when Open, the flap and the page are drawn first so the
    // body covers the page's lower part.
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
    // An open envelope's fold dips one unit lower, to 11.5.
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
    QPainterPath page;
    // The cut between (10, 1.5) and (12.5, 4) gives the page a folded top right corner.
    page.moveTo(3.5, 1.5);
    page.lineTo(10, 1.5);
    page.lineTo(12.5, 4);
    page.lineTo(12.5, 14.5);
    page.lineTo(3.5, 14.5);
    page.closeSubpath();
    p.drawPath(page);
    p.setPen(QPen(Edge.lighter(150), 1));
    for (double y : {6.5, 8.5, 10.5, 12.5}) p.drawLine(QPointF(5, y), QPointF(11, y));
}

void PaintHistoryIcon(QPainter& p, int32_t Index) {
    p.setRenderHint(QPainter::Antialiasing);
    const QColor edge(70, 80, 100);
    // Index picks the kind of history entry; the drawings use a 16 x 16 unit box that HistoryIcon
    // scales.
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
        QPainterPath arrow;
        arrow.moveTo(7, 2.5);
        arrow.lineTo(12, 2.5);
        arrow.lineTo(12, 0.5);
        arrow.lineTo(15.5, 4);
        arrow.lineTo(12, 7.5);
        arrow.lineTo(12, 5.5);
        arrow.lineTo(7, 5.5);
        arrow.closeSubpath();
        p.setPen(QPen(QColor(20, 90, 30), 0.8));
        p.setBrush(QColor(70, 170, 80));
        p.drawPath(arrow);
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
        // A small bird marks a message of the day; it is navy when unread and grey when read.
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

QIcon HistoryIcon(int32_t Index) {
    QIcon icon;
    for (int size : {16, 32}) {
        QPixmap pixmap = NewPixmap(size, size);
        QPainter p(&pixmap);
        // Scaling by size / 16 lets the same 16-unit drawing fill both sizes, twice as large at 32
        // px.
        p.scale(size / 16.0, size / 16.0);
        PaintHistoryIcon(p, Index);
        // Painting is ended before the pixmap is added to the icon.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
