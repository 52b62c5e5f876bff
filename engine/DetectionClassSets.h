#pragma once

#include "platform/ArchivedObject.h"

// The class sets that detection results travel in across processes. Asking for a set also
// registers the engine's classes with the keyed archive, so a decoder can build them.
class DetectionClassSets
{
public:
    // Rows for a removal request: the group classes plus AdwareDetectionItem (13 classes).
    static KeyedClassSet detectionClasses();
    // Groups of a scan reply or callback (12 classes).
    static KeyedClassSet groupClasses();
    // What a group's rule-item array may hold (the array class aside).
    static KeyedClassSet removalClasses();
    static void registerClasses();
};
