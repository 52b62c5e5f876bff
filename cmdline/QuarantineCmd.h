#pragma once

#include "cmdline/Cmd.h"

#include <QStringList>

// The "quarantine" command: shows and changes the quarantine folder, lists the catalog, restores
// or deletes all items or those named by UUID, and repairs the folder against the catalog first.
//
// Options: "-path <folder>" (also "-path:<folder>", "-path=<folder>"; the folder is taken as
// given, a relative one made absolute; one holding ".." is refused), "-resetpath", "-list",
// "-restoreall", "-restore <UUID>,<UUID>" (also ":" or "="),
// "-deleteall", "-delete <UUID>,<UUID>" (also ":" or "="), "-restorelist" (no effect), "-help",
// "-?". Each UUID belongs to the -restore or -delete in front of it.
class QuarantineCmd : public Cmd
{
public:
    static const QuarantineCmd &shared();

    QString getUsage() const override;
    QString getDescription() const override;
    bool execute(const QStringList &arguments) const override;
    bool execute() const override;
    // "/Library/Application Support/com.tessaly.quarantine/" in the scanned machine.
    static QString defaultQuarantineFolderPath();
    // Repairs the quarantine folder against the catalog; always true.
    static bool checkForDefaultQuarantineFolderPath();

    // The arguments after the command word, sorted out.
    struct Parameters
    {
        QStringList options; // option words in order ("-restore:A" gives "-restore")
        bool pathGiven = false;
        QString path; // as given
        QStringList restoreTokens; // what followed each -restore
        QStringList deleteTokens; // what followed each -delete
        QString invalidParameter; // the first option word that is not an option
        bool has(const char *option) const { return options.contains(QLatin1String(option)); }
    };
    static Parameters parseParameters(const QStringList &arguments);

private:
    QuarantineCmd() = default;
    bool run(const QStringList &arguments) const;
};
