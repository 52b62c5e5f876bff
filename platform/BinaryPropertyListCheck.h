#pragma once

#include <QByteArray>
#include <QString>

#include <plist/plist.h>

// What a binary property list may ask of libplist.
struct BinaryPropertyListLimits
{
    int maxDepth = 128;
    // Nodes libplist would make, shared objects counted at each reference; a list that
    // references more than this divided by four is allowed four nodes per reference.
    quint64 maxNodes = 1000 * 1000;
    // Sum over those nodes of their depth.
    quint64 maxWork = 64 * 1000 * 1000;
};

// Walks a binary property list before libplist sees it, because libplist recurses without a
// bound, expands shared objects anew at every reference and asserts on keys holding U+0000.
// Every reachable object must lie inside the object area with a known type; dictionary keys must
// be texts without U+0000; nesting, the expanded node count and the work libplist does for them
// (its loop check costs the depth at every node) stay within bounds; cycles are refused.
class BinaryPropertyListCheck
{
public:
    using Limits = BinaryPropertyListLimits;

    // True when libplist may read the bytes; otherwise false with *error set.
    static bool check(const QByteArray &bytes, QString *error = nullptr,
                      const Limits &limits = Limits());
    // The checked list as libplist nodes (the caller frees them), or null with *error set.
    static plist_t parse(const QByteArray &bytes, QString *error = nullptr,
                         const Limits &limits = Limits());
};
