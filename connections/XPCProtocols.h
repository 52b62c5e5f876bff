#pragma once

#include "platform/ArchivedObject.h"

#include <QList>
#include <QString>

#include <optional>

// The three protocols between the desktop application, the scan service and the helper, as
// D-Bus interfaces: their names and paths, the one table that maps each selector to its bus
// method (in the protocol's order), and the classes each keyed-archive argument may hold.
//
// Bus signatures (texts that may be null travel as (bs), errors as (bsis), objects as
// keyed-archive bytes "ay"):
//
// com.tessaly.ZelkServiceProtocol at /com/tessaly/Service (one-way, no replies)
//   SetAuthorization(ay authRef, ay authData)             empty authData: none
//   StartAdwareScanInService()
//   StartAdwareScan(s rules, s log, s testLog, ay notifier)
//   ScanAdware()
//   CancelScan(ay notifier)
//   RemoveSelectedAdware(ay rows)                          array of AdwareDetectionItem
//   RemoveFiles(ay files)                                  array of texts
//   CheckForSignatureUpdates((bs) token, s productName, s productToken)
//   CancelSignatureUpdates()  CheckService()  GetGardwellVersion()
//
// com.tessaly.ZelkServiceProgressUpdate at /com/tessaly/ProgressUpdate (one-way, no replies)
//   ShowScanProgress(s title, s message, d progress)  ShowMessage(s title, s message)
//   ShowDetectedAdware(ay groups)  ScanStarted()
//   ScanComplete(b success, (bsis) error, b adwareDetected)  ScanCancelled()
//   ShowRemovalProgress(s, s, d)
//   RemovalComplete(b success, (bsis) error, b promptRestart, i count, as quarantineErrors)
//   ShowSignatureDownloadProgress(s, s, d)  SignatureDownloadCancelled()
//   SignatureCheckComplete(b success)  ReplyServiceStateOK()  ReplyGardwellVersion((bs) version)
//
// com.tessaly.ZelkGardwellProtocol at /com/tessaly/Gardwell (every method replies)
//   ConnectWithEndpointReply() -> ()
//   ScanFiles(ay notifier, s rules, s log, s testLog) -> (b success, ay groups)
//   MoveFilesToQuarantine(as files, s folder, ay loginItems, ay authorization)
//       -> ((bsis) error, as failedPaths)
//   GardwellVersionWithReply() -> ((bs) version)
class XPCProtocols
{
public:
    enum class Protocol { Service, ProgressUpdate, Gardwell };

    struct Method
    {
        Protocol protocol;
        const char *selector; // the protocol's own name, searchable
        const char *busMethod;
        bool hasReply;
    };

    static const QString ServiceBusName; // session bus
    static const QString GardwellBusName; // system bus
    static const QString ServicePath;
    static const QString ProgressUpdatePath;
    static const QString GardwellPath;
    static const QString ServiceInterface;
    static const QString ProgressUpdateInterface;
    static const QString GardwellInterface;
    // The error a receiver answers when it refuses what arrived (a class outside the set).
    static const QString InvalidArgumentsError;
    // The helper's answer to a request it refuses (not authorized, or a check pending).
    static const QString AccessDeniedError;

    static QString interfaceOf(Protocol protocol);
    static QString pathOf(Protocol protocol);

    // Every method of every protocol, each protocol in its order.
    static const QList<Method> &methods();
    static QList<Method> methods(Protocol protocol);
    static QString busMethod(const QString &selector);
    static QString selector(Protocol protocol, const QString &busMethod);

    // The classes a keyed-archive argument (or reply argument) may hold; nullopt for a position
    // that carries no archive.
    static std::optional<KeyedClassSet> argumentClasses(const QString &selector, int position);
    static std::optional<KeyedClassSet> replyClasses(const QString &selector, int position);

    // The classes the login-item dictionaries of a move request may hold.
    static KeyedClassSet loginItemClasses();
    static KeyedClassSet notifierClasses();

    // Registers NullableText and BusError with Qt D-Bus (once); every adaptor and sender does.
    static void registerBusTypes();
};
