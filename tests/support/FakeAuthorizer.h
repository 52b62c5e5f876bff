#pragma once

#include "platform/Authorizer.h"

#include <QMetaObject>
#include <QStringList>

// Answers from a list of allowed actions, later (as polkit does), and records what was asked.
class FakeAuthorizer : public Authorizer
{
public:
    void checkAuthorization(const QString &caller, const QString &actionId, QObject *context,
                            Done done) override
    {
        asked.append(actionId);
        const bool allow = allowed.contains(actionId);
        QMetaObject::invokeMethod(
            context, [done, allow] { done(allow); }, Qt::QueuedConnection);
    }

    QStringList allowed;
    QStringList asked;
};
