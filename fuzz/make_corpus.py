#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into corpus/<target>/ (run from anywhere).

Seeds named crash-* are inputs that once crashed, hung or exhausted memory; the replay tests
run every file here under the normal build."""
import io
import json
import os
import struct
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def bplist(objects, top=0, width=2):
    """A binary property list from encoded objects: references of `width` bytes, offsets of 4."""
    offset_width = 4
    out = bytearray(b"bplist00")
    offsets = []
    for o in objects:
        offsets.append(len(out))
        out += o(width) if callable(o) else o
    table = len(out)
    for x in offsets:
        out += struct.pack(">I", x)
    out += bytes(6) + bytes([offset_width, width]) + struct.pack(">QQQ", len(objects), top, table)
    return bytes(out)


def count(kind, n):
    return bytes([kind | n]) if n < 15 else bytes([kind | 15, 0x12]) + struct.pack(">I", n)


def ascii_(s):
    return count(0x50, len(s)) + s


def utf16(s):
    return count(0x60, len(s)) + s.encode("utf-16-be")


def array(refs):
    fmt = {1: ">B", 2: ">H", 4: ">I"}
    return lambda w: count(0xA0, len(refs)) + b"".join(struct.pack(fmt[w], r) for r in refs)


def dictionary(keys, values):
    fmt = {1: ">B", 2: ">H", 4: ">I"}
    return lambda w: count(0xD0, len(keys)) + b"".join(
        struct.pack(fmt[w], r) for r in keys + values)


def uid(n):
    return bytes([0x80, n]) if n < 256 else bytes([0x81]) + struct.pack(">H", n)


def property_lists():
    put("PropertyList", "xml-login-items",
        '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
        "<key>SessionItems</key><dict><key>CustomListItems</key><array><dict>"
        "<key>Name</key><string>Glimmer</string><key>Alias</key><data>AAEC</data>"
        "</dict></array></dict><key>n</key><integer>3</integer><key>r</key><real>1.5</real>"
        "<key>d</key><date>2024-01-02T03:04:05Z</date><key>t</key><true/></dict></plist>")
    put("PropertyList", "binary-dictionary",
        bplist([dictionary([1, 2], [3, 4]), ascii_(b"Label"), utf16("Caf\u00e9"),
                ascii_(b"com.glimmer.agent"), array([1, 3])]))
    # A 44-byte-class login-item list whose key holds U+0000: aborted every root scan.
    put("PropertyList", "crash-key-nul-ascii",
        bplist([dictionary([1], [2]), ascii_(b"a\0b"), ascii_(b"v")], width=1))
    put("PropertyList", "crash-key-nul-utf16",
        bplist([dictionary([1], [2]), utf16("a\0b"), ascii_(b"v")], width=1))
    # Arrays nested 30,000 deep: libplist recursed (and checked loops) without a bound.
    levels = 30000
    put("PropertyList", "crash-deep-binary",
        bplist([array([i + 1]) for i in range(levels)] + [ascii_(b"x")]))
    # Each array holds the next twice: 2^60 nodes once expanded.
    put("PropertyList", "crash-fan-out",
        bplist([array([i + 1, i + 1]) for i in range(60)] + [ascii_(b"x")], width=1))
    put("PropertyList", "crash-cycle", bplist([array([1]), array([0])], width=1))
    put("PropertyList", "crash-xml-entity-nul",
        "<plist><dict><key>&#0;</key><true/></dict></plist>")
    put("PropertyList", "crash-xml-deep", "<plist>" + "<array>" * 5000)


def keyed_archives():
    # settings.dat as the product writes it: a dictionary of texts and a number.
    put("KeyedArchive", "settings",
        settings_archive([b"installationToken", b"quarantineFolderPath", b"dbTTL"],
                         [ascii_(b"token"), ascii_(b"/Library/Q/"), bytes([0x10, 48])]))
    # A settings.dat of a few KB that fans out: took seconds and hundreds of MB to refuse.
    put("KeyedArchive", "crash-settings-fan-out", fan_out_archive(40))


def settings_archive(names, values):
    """An NSDictionary root of texts to values, laid out as the archiver does."""
    # The $objects entries first, then the list's own objects (field names, UIDs, arrays).
    items = []
    add = lambda o: items.append(o) or len(items) - 1
    add(ascii_(b"$null"))
    root = add(None)
    key_objs = [add(ascii_(k)) for k in names]
    value_objs = [add(v) for v in values]
    class_entry = add(None)
    objects_of_archive = list(range(len(items)))
    extra = []
    def extra_add(o):
        extra.append(o)
        return len(items) + len(extra) - 1
    k_class = extra_add(ascii_(b"$class"))
    k_keys = extra_add(ascii_(b"NS.keys"))
    k_objects = extra_add(ascii_(b"NS.objects"))
    k_classname = extra_add(ascii_(b"$classname"))
    k_classes = extra_add(ascii_(b"$classes"))
    keys_array = extra_add(array([extra_add(uid(i)) for i in key_objs]))
    values_array = extra_add(array([extra_add(uid(i)) for i in value_objs]))
    class_uid = extra_add(uid(class_entry))
    items[root] = dictionary([k_class, k_keys, k_objects], [class_uid, keys_array, values_array])
    name = extra_add(ascii_(b"NSDictionary"))
    items[class_entry] = dictionary([k_classname, k_classes],
                                    [name, extra_add(array([name]))])
    return archive_from(items, extra, objects_of_archive, root)


def fan_out_archive(levels):
    """NSArrays each holding the next one twice: a 12 KB archive that fans out to 2^levels."""
    items = []
    add = lambda o: items.append(o) or len(items) - 1
    add(ascii_(b"$null"))
    arrays = [add(None) for _ in range(levels)]
    leaf = add(ascii_(b"leaf"))
    class_entry = add(None)
    objects_of_archive = list(range(len(items)))
    extra = []
    def extra_add(o):
        extra.append(o)
        return len(items) + len(extra) - 1
    k_class = extra_add(ascii_(b"$class"))
    k_objects = extra_add(ascii_(b"NS.objects"))
    class_uid = extra_add(uid(class_entry))
    for i, index in enumerate(arrays):
        child = arrays[i + 1] if i + 1 < levels else leaf
        element = extra_add(uid(child))
        items[index] = dictionary([k_class, k_objects],
                                  [class_uid, extra_add(array([element, element]))])
    name = extra_add(ascii_(b"NSArray"))
    items[class_entry] = dictionary([extra_add(ascii_(b"$classname")),
                                     extra_add(ascii_(b"$classes"))],
                                    [name, extra_add(array([name]))])
    return archive_from(items, extra, objects_of_archive, arrays[0])


def archive_from(items, extra, objects_of_archive, root):
    everything = items + extra
    add = lambda o: everything.append(o) or len(everything) - 1
    objects_array = add(array(objects_of_archive))
    top = add(dictionary([add(ascii_(b"root"))], [add(uid(root))]))
    top_dict = add(dictionary([add(ascii_(b"$archiver")), add(ascii_(b"$objects")),
                               add(ascii_(b"$top"))],
                              [add(ascii_(b"NSKeyedArchiver")), objects_array, top]))
    return bplist(everything, top=top_dict)


def chrome_json():
    put("ChromeJson", "manifest",
        json.dumps({"name": "__MSG_appName__", "version": "1.0", "manifest_version": 3}))
    put("ChromeJson", "messages", json.dumps({"appName": {"message": "Glimmer Search"}}))
    put("ChromeJson", "preferences", json.dumps({"extensions": {"settings": {
        "abcdefghijklmnopabcdefghijklmnop": {"path": "x", "state": 1}}}}))
    put("ChromeJson", "local-state", json.dumps({"profile": {"info_cache": {
        "Default": {"name": "Alice"}, "Profile 1": {"name": "Work"}}}}))
    put("ChromeJson", "external", json.dumps({"external_crx": "/Library/x.crx",
                                              "external_version": "1.0"}))
    put("ChromeJson", "deep", "[" * 100000)


def zip_bytes(files):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        for name, data in files.items():
            z.writestr(name, data)
    return buffer.getvalue()


def extension_packages():
    payload = zip_bytes({"manifest.json": '{"name": "Glimmer"}', "js/a.js": "x"})
    put("ExtensionPackage", "xpi", zip_bytes({"manifest.json": '{"name": "G"}',
                                              "install.rdf": "<RDF/>"}))
    header = b"\x12\x00"  # a tiny signed-header blob
    put("ExtensionPackage", "crx3", b"Cr24" + struct.pack("<II", 3, len(header)) + header
        + payload)
    put("ExtensionPackage", "crx2", b"Cr24" + struct.pack("<III", 2, 4, 4) + b"KEY!SIG!"
        + payload)
    put("ExtensionPackage", "zip-slip", zip_bytes({"../escape.txt": "x", "/abs.txt": "y"}))
    put("ExtensionPackage", "xar-header", b"xar!\x00\x1c\x00\x01" + bytes(20))


def restore_lists():
    put("RestoreList", "restore-list",
        '<?xml version="1.0"?>\n<RestoreList><item uuid="1B4E28BA-2FA1-11D2-883F-0016D3CCA427" '
        'path="/Users/alice/Library/x" threat="Glimmer" action="move"/></RestoreList>')
    put("RestoreList", "entities",
        '<!DOCTYPE r [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">'
        '<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]><RestoreList><item path="&c;"/>'
        "</RestoreList>")


def rule_files():
    put("RuleFile", "rules.xml",
        '<?xml version="1.0" encoding="UTF-8"?>\n<signatures version="1">'
        '<adware name="Glimmer"><item type="path">/Library/Glimmer</item>'
        '<item type="regex" scanPath="Library" relativeTo="home">glimmer.*</item>'
        "</adware></signatures>")
    put("RuleFile", "rules.json", json.dumps({"version": 1, "families": []}))


property_lists()
keyed_archives()
chrome_json()
extension_packages()
restore_lists()
rule_files()
