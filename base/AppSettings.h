#pragma once

#include <QString>

#include <chrono>

// The desktop application's own settings, kept in its per-user QSettings file
// ("<XDG config>/Tessaly/com.tessaly.antimalware.conf"). Setters change memory only; save()
// writes both values.
class AppSettings
{
public:
    static AppSettings &instance();

    // Reads the stored values (a missing key reads as false).
    AppSettings();

    void load();
    void save();
    // Both values false, saved (stored as false, not removed).
    void reset();
    // Deletes the settings file twice, a pause before and after each time; the values in
    // memory stay as they are.
    void remove(std::chrono::milliseconds pause = std::chrono::seconds(5));

    bool licenseAgreed() const { return m_licenseAgreed; }
    void setLicenseAgreed(bool agreed) { m_licenseAgreed = agreed; }
    bool didCheckRemoveGardwell() const { return m_didCheckRemoveGardwell; }
    void setDidCheckRemoveGardwell(bool checked) { m_didCheckRemoveGardwell = checked; }

    static QString filePath();

private:
    bool m_licenseAgreed = false;
    bool m_didCheckRemoveGardwell = false;
};
