/*
 * Holds the progress view and badge text that callers set. display turns them into both a window
 * icon and a launcher D-Bus signal; setting either value changes nothing visible until then.
 * tileImage draws the bar and a badge pill over the application icon. launcherProperties turns the
 * same state into the signal's property map.
 */
#include "app/DockTile.h"

#include "app/AppIcon.h"
#include "app/DockProgressView.h"

#include <QApplication>
#include <QDBusMessage>
#include <QPainter>

DockTile &DockTile::instance()
{
    // The shared tile is created on first use and never deleted, so it stays valid until the
    // process ends.
    static DockTile *const shared = new DockTile(QDBusConnection::sessionBus());
    return *shared;
}

DockTile::DockTile(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
}

QString DockTile::applicationURI()
{
    return QStringLiteral("application://tessaly-antimalware.desktop");
}

QString DockTile::objectPath()
{
    return QStringLiteral("/com/tessaly/LauncherEntry");
}

void DockTile::setContentView(DockProgressView *view)
{
    m_contentView = view;
}

void DockTile::setBadgeLabel(const QString &label)
{
    m_badgeLabel = label;
}

QVariantMap DockTile::launcherProperties() const
{
    bool isNumber = false;
    // isNumber is set only when the whole label parses as an integer: "12" shows a count of 12,
    // and "new" hides the count.
    const qint64 count = m_badgeLabel.toLongLong(&isNumber);
    QVariantMap properties;
    // The QPointer turns null when the view is destroyed, so a deleted view hides the progress.
    properties.insert(QStringLiteral("progress-visible"), !m_contentView.isNull());
    properties.insert(QStringLiteral("progress"),
                      m_contentView ? qBound(0.0, m_contentView->fraction(), 1.0) : 0.0);
    properties.insert(QStringLiteral("count-visible"), isNumber);
    properties.insert(QStringLiteral("count"), isNumber ? count : qint64(0));
    return properties;
}

QImage DockTile::tileImage(int size) const
{
    QImage image = AppIcon::image(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_contentView) {
        // For size 64: the bar is about 10.7 high and 53.8 wide, at x 5.1 and y ≈ 49.5, just above
        // the bottom edge.
        const qreal barHeight = size / 6.0;
        m_contentView->drawInto(
            painter, QRectF(size * 0.08, size - barHeight - size * 0.06, size * 0.84, barHeight));
    }
    if (!m_badgeLabel.isEmpty()) {
        QFont font = painter.font();
        font.setBold(true);
        // Never below 6 pixels: at size 16, 16/5 = 3 is raised to 6.
        font.setPixelSize(qMax(6, size / 5));
        painter.setFont(font);
        const QFontMetricsF metrics(font);
        const qreal height = metrics.height() + size / 16.0;
        // The pill is never narrower than it is tall, so a single digit gives a circle; the radius
        // of height/2 rounds its ends.
        const qreal width = qMax(height, metrics.horizontalAdvance(m_badgeLabel) + height / 2);
        const QRectF badge(size - width, 0, width, height);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(214, 32, 32));
        painter.drawRoundedRect(badge, height / 2, height / 2);
        painter.setPen(Qt::white);
        painter.drawText(badge, Qt::AlignCenter, m_badgeLabel);
    }
    return image;
}

void DockTile::display()
{
    QIcon icon;
    for (const int size : {16, 32, 64, 128})
        icon.addPixmap(QPixmap::fromImage(tileImage(size)));
    // Setting the window icon needs a widget application; under a plain core application this step
    // is skipped.
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        QApplication::setWindowIcon(icon);

    QDBusMessage update = QDBusMessage::createSignal(
        objectPath(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
        QStringLiteral("Update"));
    // The signal carries two arguments: the application URI, then the property map.
    update << applicationURI() << launcherProperties();
    // Without a bus connection the signal is not sent, but the window icon above is still updated.
    if (m_bus.isConnected())
        m_bus.send(update);
}
