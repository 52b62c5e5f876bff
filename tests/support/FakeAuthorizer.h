#pragma once

#include "platform/Authorizer.h"

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QStringList>

// Answers from a list of allowed actions, later (as polkit does), and records what was asked.
// With hold set it answers nothing until release(), as an authority whose user never answers.
class FakeAuthorizer : public Authorizer
{
public:
    void checkAuthorization(const QString &, const QString &actionId, QObject *context,
                            Done done) override
    {
        asked.append(actionId);
        if (hold) {
            held.append({QPointer<QObject>(context), done});
            return;
        }
        const bool allow = allowed.contains(actionId);
        QMetaObject::invokeMethod(
            context, [done, allow] { done(allow, {}); }, Qt::QueuedConnection);
    }

    // Answers every held check.
    void release(bool allow)
    {
        const auto pending = std::exchange(held, {});
        for (const auto &[context, done] : pending) {
            if (context)
                done(allow, {});
        }
    }

    QStringList allowed;
    QStringList asked;
    bool hold = false;
    QList<std::pair<QPointer<QObject>, Done>> held;
};
