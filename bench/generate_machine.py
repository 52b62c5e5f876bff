#!/usr/bin/env python3
"""Writes a synthetic scanned machine and a rule document of realistic shape for the scan
benchmark. Everything here is made up: family names, markers and files are random words.

Output folder:
  machine/         the scanned machine (Users/<user>/Library/..., /Library, /Applications)
  rules.xml        the rule document (families with path, contentAtPath, yara, extName, login)
  rules.yar        every YARA rule of the document, renamed apart, for `yara -r`
  patterns.txt     every content pattern of the contentAtPath items, for `rg -f`
  targets.txt      the folders the YARA and content items search (one a line)

Shapes: "name-filtered" (the default: content items test only name-filtered ASCII files) and
"content-heavy" (every family has a content item with no file-name filter and a YARA item over
all of the users' "Library/Application Support"; files of 512 B, 4 KiB, 32 KiB, 256 KiB and
2 MiB in the proportions 40:35:18:6:1, about a tenth of each file's blocks binary noise; payloads
carry their indicator between binary noise; --max-size caps the sizes, so that tens of thousands
of files fit on a small disk). --spread plants each family on one user only, so that the results
file hashes its findings (a finding on several users names them all and is not hashed).
--whole-folder adds a family whose path item is the users' whole "Library/Application Support",
so that the results file hashes every file there (with one user: a finding of one path).
  expected.txt     the families planted on the machine
"""
import argparse
import json
import os
import plistlib
import random
import string

WORDS = ["amber", "bolt", "cobalt", "dune", "ember", "flint", "grove", "harbor", "ivory", "jade",
         "kelp", "lumen", "moss", "nectar", "onyx", "pebble", "quartz", "reef", "sage", "tundra",
         "umber", "vale", "willow", "xenon", "yarrow", "zephyr"]


def family_name(index):
    return "%s%s%d" % (WORDS[index % len(WORDS)].capitalize(),
                       WORDS[(index * 7) % len(WORDS)].capitalize(), index)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    mode = "wb" if isinstance(data, bytes) else "w"
    with open(path, mode) as handle:
        handle.write(data)


def filler(rng, size):
    return "".join(rng.choice(string.ascii_letters + "     \n") for _ in range(size))


# The sizes of files in real Library folders, and how often each occurs.
SIZES = [512, 4096, 32768, 262144, 2097152]
SIZE_WEIGHTS = [40, 35, 18, 6, 1]
# Files are made of blocks of this many bytes; about one block in NOISE_SHARE is binary noise.
BLOCK = 512
NOISE_SHARE = 10


class ContentMaker:
    """Contents of the content-heavy shape: text cut from a pool (so that hundreds of megabytes
    are quick to write) with about a tenth of the blocks binary noise."""

    def __init__(self, rng):
        self.rng = rng
        self.pool = filler(rng, 1 << 20)

    def size(self, largest):
        return min(self.rng.choices(SIZES, SIZE_WEIGHTS)[0], max(largest, 512))

    def contents(self, size):
        blocks = []
        for start in range(0, size, BLOCK):
            length = min(BLOCK, size - start)
            if self.rng.randrange(NOISE_SHARE) == 0:
                blocks.append(self.rng.randbytes(length))
            else:
                at = self.rng.randrange(len(self.pool) - length)
                blocks.append(self.pool[at:at + length].encode())
        return b"".join(blocks)


def yara_rule(rule_name, marker_a, marker_b):
    return ("rule %s\n{\n    strings:\n        $a = \"%s\"\n        $b = \"%s\" nocase\n"
            "    condition:\n        $a and $b\n}\n" % (rule_name, marker_a, marker_b))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True)
    parser.add_argument("--users", type=int, default=4)
    parser.add_argument("--files", type=int, default=2000, help="files per user")
    parser.add_argument("--families", type=int, default=300)
    parser.add_argument("--planted", type=float, default=0.05,
                        help="share of families planted on the machine")
    parser.add_argument("--seed", type=int, default=8)
    parser.add_argument("--max-size", type=int, default=2 * 1024 * 1024,
                        help="largest filler file of the content-heavy shape, in bytes")
    parser.add_argument("--shape", choices=["name-filtered", "content-heavy"],
                        default="name-filtered")
    parser.add_argument("--spread", action="store_true",
                        help="plant each family on one user only, its content indicator beside "
                        "its YARA payload (content-heavy), so that each finding names one path "
                        "and a family's content and YARA items report the same folder")
    parser.add_argument("--whole-folder", action="store_true",
                        help="add a family that reports the users' whole "
                        "\"Library/Application Support\"")
    args = parser.parse_args()

    rng = random.Random(args.seed)
    heavy = args.shape == "content-heavy"
    machine = os.path.join(args.out, "machine")
    maker = ContentMaker(rng)
    users = ["user%02d" % i for i in range(args.users)]
    families = [family_name(i) for i in range(args.families)]
    planted = set(rng.sample(range(args.families), max(1, int(args.families * args.planted))))

    # ---- rules -----------------------------------------------------------------------------
    xml = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<zelkmsigs version="1.0.%d" modified="benchmark %d">' % (args.seed, args.seed)]
    yar, patterns = [], []
    for index, name in enumerate(families):
        lower = name.lower()
        kind = "pup" if index % 10 == 0 else "adware"
        xml.append('  <%s name="%s">' % (kind, name))
        xml.append('    <item type="path" relativeTo="home">Library/Application Support/%s</item>'
                   % name)
        xml.append('    <item type="path">/Library/LaunchAgents/com.%s.agent.plist</item>' % lower)
        content = "%s-beacon-[0-9a-f]{6}" % lower
        patterns.append(content)
        if heavy:
            xml.append('    <item type="contentAtPath" relativeTo="home" havingContent="%s">'
                       'Library/Application Support</item>' % content)
            rule = yara_rule("r_" + lower, "%s-PAYLOAD" % name.upper(), "%s/track" % lower)
            yar.append(yara_rule("r%d_%s" % (index, lower), "%s-PAYLOAD" % name.upper(),
                                 "%s/track" % lower))
            xml.append('    <item type="yara" scanPath="Library/Application Support" '
                       'relativeTo="home"><![CDATA[%s]]></item>' % rule)
            xml.append('  </%s>' % kind)
            continue
        xml.append('    <item type="contentAtPath" relativeTo="home" filename="^%s.*\\.(js|json)$" '
                   'havingContent="%s" recursionDepth="3">Library/Application Support</item>'
                   % (lower[:5], content))
        if index % 3 == 0:
            rule = yara_rule("r_" + lower, "%s-PAYLOAD" % name.upper(), "%s/track" % lower)
            yar.append(yara_rule("r%d_%s" % (index, lower), "%s-PAYLOAD" % name.upper(),
                                 "%s/track" % lower))
            xml.append('    <item type="yara" scanPath="Library/Application Support" '
                       'relativeTo="home" recursionDepth="3"><![CDATA[%s]]></item>' % rule)
        xml.append('    <item type="extName">^%s Search$</item>' % name)
        xml.append('    <item type="login">%sHelper</item>' % name)
        xml.append('  </%s>' % kind)
    if args.whole_folder:
        xml.append('  <adware name="WholeFolder">')
        xml.append('    <item type="path" relativeTo="home">Library/Application Support</item>')
        xml.append('  </adware>')
    xml.append('</zelkmsigs>')
    write(os.path.join(args.out, "rules.xml"), "\n".join(xml) + "\n")
    write(os.path.join(args.out, "rules.yar"), "\n".join(yar))
    write(os.path.join(args.out, "patterns.txt"), "\n".join(patterns) + "\n")

    # ---- machine ---------------------------------------------------------------------------
    targets = []
    for user in users:
        home = os.path.join(machine, "Users", user)
        support = os.path.join(home, "Library", "Application Support")
        targets.append(support)
        for number in range(args.files):
            app = "App%03d" % (number % 150)
            depth = number % 3
            folder = os.path.join(support, app, *["sub%d" % d for d in range(depth)])
            extension = rng.choice(["txt", "js", "json", "dat", "plist"])
            write(os.path.join(folder, "file%05d.%s" % (number, extension)),
                  maker.contents(maker.size(args.max_size)) if heavy
                  else filler(rng, rng.randint(200, 4000)))
        write(os.path.join(home, "Library", "Application Support", "Google", "Chrome",
                           "Local State"),
              json.dumps({"profile": {"info_cache": {"Default": {"name": "Person 1"}}}}))
        login_items = [{"Name": "Benign%02d" % i} for i in range(5)]
        for index in sorted(planted):
            if args.spread and index % len(users) != users.index(user):
                continue
            name = families[index]
            lower = name.lower()
            write(os.path.join(support, name, "core.bin"), filler(rng, 500))
            indicator = "%s-beacon-%06x" % (lower, index)
            if heavy:
                beside = ("App%03d" % (index % 150), "sub0") if args.spread else ()
                write(os.path.join(support, *beside, "%s_ads.bin" % lower[:5]),
                      rng.randbytes(300) + indicator.encode() + rng.randbytes(300))
            else:
                write(os.path.join(support, "%s_ads.js" % lower[:5]),
                      filler(rng, 300) + indicator + filler(rng, 300))
            if index % 3 == 0 or heavy:
                write(os.path.join(support, "App%03d" % (index % 150), "sub0", "blob%d.dat" % index),
                      filler(rng, 200) + "%s-PAYLOAD" % name.upper() + filler(rng, 50)
                      + ("%s/TRACK" % lower))
            extension = os.path.join(home, "Library", "Application Support", "Google", "Chrome",
                                     "Default", "Extensions", "ext%026d" % index, "1.0.0_0")
            write(os.path.join(extension, "manifest.json"),
                  json.dumps({"name": "%s Search" % name, "version": "1.0.0",
                              "manifest_version": 2}))
            login_items.append({"Name": "%sHelper" % name})
        preferences = os.path.join(home, "Library", "Preferences")
        os.makedirs(preferences, exist_ok=True)
        with open(os.path.join(preferences, "com.apple.loginitems.plist"), "wb") as handle:
            plistlib.dump({"SessionItems": {"CustomListItems": login_items}}, handle)
    os.makedirs(os.path.join(machine, "Library", "LaunchAgents"), exist_ok=True)
    for index in sorted(planted):
        write(os.path.join(machine, "Library", "LaunchAgents",
                           "com.%s.agent.plist" % families[index].lower()), "<plist/>")
    write(os.path.join(args.out, "targets.txt"), "\n".join(targets) + "\n")
    write(os.path.join(args.out, "expected.txt"),
          "\n".join([families[i] for i in sorted(planted)]
                    + (["WholeFolder"] if args.whole_folder else [])) + "\n")


if __name__ == "__main__":
    main()
