#pragma once

#include <QByteArray>
#include <QString>

#include <plist/plist.h>

// Writes a property list tree in the binary form ("bplist00") that plist_from_bin reads. Unlike
// the library's own writer, whose cost grows with the square of the nodes past a few hundred
// thousand (it looks every node up among all the others), it takes each node once: only equal
// strings (keys included) share an object. Archives of many findings are written in linear time.
class BinaryPropertyListWriter
{
public:
    // The tree's bytes; empty, with error set, when it holds a node of no binary form.
    static QByteArray write(plist_t root, QString *error = nullptr);
};
