#pragma once

#include "engine/AdwareDetectionGroup.h"
#include "platform/KeyedUnarchiver.h"

#include <QByteArray>
#include <QList>

// How the detected groups travel inside a scan notification ("detectedThreats"): keyed-archive
// bytes of the list of groups. Decoding accepts only the group classes.
class DetectedThreatsCoding
{
public:
    static QByteArray encode(const QList<AdwareDetectionGroupPtr> &groups);
    // The groups; empty when the bytes do not decode, hold anything but detection groups or pass
    // the limits.
    static QList<AdwareDetectionGroupPtr> decode(const QByteArray &bytes,
                                                 const KeyedArchiveLimits &limits = {});
};
