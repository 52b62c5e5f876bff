#pragma once

#include "engine/ExclusionItem.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <optional>

// The paths whose detections a scan leaves out, kept in the XML file "ExclusionList.dat":
// <ExclusionList><ExclusionItems><filePath>...</filePath>...</ExclusionItems></ExclusionList>,
// newest entry first. The memory list keeps one kind of entry (ExclusionItem) whether it came
// from the file or from an addition; additions are appended last.
class ExclusionList
{
public:
    // The process's list, loaded on first use from exclusionListFilePath().
    static ExclusionList &instance();
    // The file's folder key has no folder, so the name is relative to the working directory.
    static QString exclusionListFilePath() { return QStringLiteral("ExclusionList.dat"); }

    explicit ExclusionList(const QString &listFilePath = exclusionListFilePath());

    void load();
    // The text of every child element of every "ExclusionItems" element, in document order;
    // no value when the file cannot be read as XML (malformed XML is recovered where possible).
    static std::optional<QStringList> parseExclusionsXMLData(const QString &path);
    // Makes sure the list file exists (an empty list when it did not); the argument is unused.
    bool createExclusionListFile(const QString &unused = {});
    // Adds the path to the memory list and, first in the file, to the list file.
    bool addExcludedFilePath(const QString &path);
    bool addItemToExclusionList(const QString &path) { return addExcludedFilePath(path); }
    // Inserts one entry first in the file; false only when the file cannot be read as XML.
    bool save(const ExclusionItem &item);
    // Writes the whole memory list to the file in the list format (newest first).
    bool save();
    // Index of the first entry with exactly that path; -1 when none has it.
    qsizetype findExclusionItemIndex(const QString &path) const;
    QStringList exclusionContents() const;
    QList<ExclusionItem> exclusionListItems() const;

    // Encipher or decipher a file in place with the program-wide key; the file is unchanged on
    // failure.
    static bool encryptExclusionsFile(const QString &path);
    static bool decryptExclusionsFile(const QString &path);

    QString listFilePath() const { return m_listFilePath; }

private:
    QString m_listFilePath;
    mutable QMutex m_mutex;
    QList<ExclusionItem> m_items;
};
