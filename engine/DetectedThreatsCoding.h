#pragma once

#include "engine/AdwareDetectionGroup.h"

#include <QByteArray>
#include <QList>

// How the detected groups travel inside a scan notification ("detectedThreats"): keyed-archive
// bytes of the groups' coded trees. Decoding accepts only the detection classes.
// TODO(keyed archive): archive the groups as objects once the model codes through
// platform/KeyedArchiver instead of the KeyedCoder stand-in.
class DetectedThreatsCoding
{
public:
    static QByteArray encode(const QList<AdwareDetectionGroupPtr> &groups);
    // The groups; empty when the bytes do not decode or hold anything but detection groups.
    static QList<AdwareDetectionGroupPtr> decode(const QByteArray &bytes);
};
