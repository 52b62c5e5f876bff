#pragma once

#include <QDBusConnection>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

class DockProgressView;

// The application's dock tile: the window icon, drawn here from the application icon with the
// progress view over it and the badge in a corner, and the same progress and badge announced to
// the desktop's launcher with the com.canonical.Unity.LauncherEntry "Update" signal.
class DockTile : public QObject
{
    Q_OBJECT
public:
    static DockTile &instance();
    // A tile that announces on the given bus (tests); the shared one uses the session bus.
    explicit DockTile(const QDBusConnection &bus, QObject *parent = nullptr);

    // The view drawn over the icon; null shows the plain icon. The tile does not own it.
    void setContentView(DockProgressView *view);
    DockProgressView *contentView() const { return m_contentView; }
    // A number counts in the launcher; any other text is drawn on the icon only.
    void setBadgeLabel(const QString &label);
    QString badgeLabel() const { return m_badgeLabel; }

    // Redraws the window icon and announces the current progress and badge.
    void display();
    QImage tileImage(int size) const;
    // The launcher properties the next announcement carries.
    QVariantMap launcherProperties() const;

    static QString applicationURI();
    static QString objectPath();

private:
    QDBusConnection m_bus;
    QPointer<DockProgressView> m_contentView;
    QString m_badgeLabel;
};
