/*
 * Lists the polkit action ids that the helper's installed policy file declares. actionIds reads
 * the file at the path HelperBlesser gives for the label and hands its bytes to actionIdsOfPolicy,
 * which parses the XML.
 */
#include "connections/InstalledRights.h"

#include "base/XMLDocumentExtensions.h"
#include "connections/HelperBlesser.h"
#include "platform/RegularFile.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcInstalledRights, "tessaly.connections.rights")

QStringList InstalledRights::actionIds(const QString &label)
{
    const QString path = HelperBlesser::polkitPolicyPath(label);
    const RegularFile::Contents policy = RegularFile::read(path, maxPolicySize);
    // A missing file means no policy is installed, so it returns empty without the warning that a
    // read failure gets.
    if (policy.status == RegularFile::Status::Missing)
        return {};
    if (!policy.ok()) {
        qCWarning(lcInstalledRights).noquote() << "cannot read the polkit policy" << path;
        return {};
    }
    const QStringList ids = actionIdsOfPolicy(policy.data);
    if (ids.isEmpty())
        qCWarning(lcInstalledRights).noquote() << "the polkit policy" << path << "declares nothing";
    return ids;
}

QStringList InstalledRights::actionIdsOfPolicy(const QByteArray &policy)
{
    const XmlDocumentPtr document = XMLDocumentExtensions::readMemory(policy);
    const xmlNode *root = document ? xmlDocGetRootElement(document.get()) : nullptr;
    if (!root || xmlStrcmp(root->name, BAD_CAST "policyconfig") != 0)
        return {};
    // Actions are children of the root only: nothing here recurses.
    QStringList ids;
    for (const xmlNode *node = root->children; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE || xmlStrcmp(node->name, BAD_CAST "action") != 0)
            continue;
        xmlChar *id = xmlGetProp(node, BAD_CAST "id");
        // Actions whose id is missing or empty are skipped; duplicates are kept, so two action
        // elements both with id "a" yield two entries.
        if (id && *id)
            ids.append(QString::fromUtf8(reinterpret_cast<const char *>(id)));
        // xmlGetProp returns a copy owned by the caller, freed here whether or not it was
        // appended.
        xmlFree(id);
    }
    return ids;
}
