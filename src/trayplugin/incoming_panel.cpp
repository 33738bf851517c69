/*
 * Builds and paints a fixed-size call offer without layouts: the constructor places labels and
 * buttons at fixed pixel positions, present() positions and shows the window, and paintEvent()
 * draws the rounded background beneath them. No click is handled here; the buttons only carry the
 * call's id for whoever connects to them.
 */
#include "trayplugin/incoming_panel.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

namespace {

constexpr int panelWidth = 340;
constexpr int panelHeight = 148;
// Panel width plus a 16 px gap: on an available area 1920 wide starting at 0, the left edge is at
// 1564 and the right edge at 1904. Change it together with panelWidth.
constexpr int rightMargin = 356;  // from the right edge to the panel's left edge
constexpr int topMargin = 16;
constexpr qreal radius = 14;
const QColor dark(0x1c, 0x1f, 0x24);
const QColor mint(0x7d, 0xe2, 0xc3);

// A label showing `text` as it stands (never as rich text), at `frame`.
QLabel *label(QWidget *parent, const QString &name, const QString &text, const QRect &frame)
{
    auto *shown = new QLabel(parent);
    shown->setObjectName(name);
    // By default a QLabel guesses the format, so a caller name containing markup could be rendered
    // as rich text.
    shown->setTextFormat(Qt::PlainText);
    shown->setText(text);
    shown->setGeometry(frame);
    return shown;
}

QPushButton *button(QWidget *parent, const QString &name, const QString &title, const QString &colour,
                    const QString &id, const QPoint &at)
{
    auto *made = new QPushButton(title, parent);
    made->setObjectName(name);
    made->setProperty("incoming", id);
    made->setGeometry(QRect(at, QSize(150, 42)));
    made->setFocusPolicy(Qt::NoFocus);
    made->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 10px;"
                                       " font-size: 15px; font-weight: 600; }")
                            .arg(colour));
    return made;
}

}  // namespace

IncomingPanel::IncomingPanel(const QString &id, const QString &caller)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    setObjectName(QStringLiteral("incomingPanel"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    // Closing the panel deletes it along with its buttons, so pointers kept to any of them dangle
    // afterwards. The panel must therefore be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(panelWidth, panelHeight);

    QLabel *header = label(this, QStringLiteral("incomingHeader"), QString::fromUtf8("Velmora   ·   Chamada recebida"),
                           QRect(18, 17, 304, 21));
    QPalette headerPalette = header->palette();
    headerPalette.setColor(QPalette::WindowText, mint);
    header->setPalette(headerPalette);

    const QString name = caller.isEmpty() ? QString::fromUtf8("Número reservado") : caller;
    QFont callerFont = font();
    callerFont.setPixelSize(20);
    callerFont.setWeight(QFont::DemiBold);
    const QRect callerFrame(18, 47, 304, 27);
    // QLabel does not shorten text that is too wide, so the name is elided here, measured with the
    // same font the label gets below.
    const QString elided = QFontMetrics(callerFont).elidedText(name, Qt::ElideRight, callerFrame.width());
    QLabel *shown = label(this, QStringLiteral("incomingCaller"), elided, callerFrame);
    shown->setFont(callerFont);
    shown->setToolTip(QString());
    QPalette callerPalette = shown->palette();
    callerPalette.setColor(QPalette::WindowText, Qt::white);
    shown->setPalette(callerPalette);

    answer_ = button(this, QStringLiteral("incomingAnswer"), QStringLiteral("Atender"), QStringLiteral("#2fb457"), id,
                     QPoint(16, 90));
    decline_ = button(this, QStringLiteral("incomingDecline"), QStringLiteral("Recusar"), QStringLiteral("#e0443e"), id,
                      QPoint(174, 90));
}

void IncomingPanel::present(QScreen *screen)
{
    const QRect area = (screen ? screen : QGuiApplication::primaryScreen())->availableGeometry();
    move(area.x() + area.width() - rightMargin, area.y() + topMargin);
    // Forces the native window into existence, since windowHandle() can be null before that; the
    // property is thus set before the window is shown.
    create();
    windowHandle()->setProperty("isPanel", true);
    show();
}

void IncomingPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(shape, dark);
    QColor veil(Qt::white);
    veil.setAlphaF(0.11);
    // A white layer at 11% lightens the dark fill: its red value of 28 becomes about 53. The
    // corners outside the path stay see-through because of WA_TranslucentBackground.
    painter.fillPath(shape, veil);
}
