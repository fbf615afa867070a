#!/usr/bin/env python3
"""Corrects the parameter metadata in the dsp.ttl that JUCE 7.0.5 writes into an LV2 bundle.

JUCE describes every parameter as an lv2:Parameter whose value travels in the parameter's
own units (the wrapper converts a patch:Set value with convertTo0to1 and sends values out
with convertFrom0to1), and it declares lv2:minimum and lv2:maximum in those units. The
generated file disagrees with that, and with strict readers, in these places:

* scale points are written at the normalised values index / (count - 1), so a choice of
  three (range 0 to 2) gets points at 0, 0.5 and 1: a host that offers the points sends 1
  for the last choice, which the plug-in reads as the middle one, and nothing reaches 2;
* whole numbers are written as integer literals ("lv2:maximum 1"), which strict LV2
  validators reject where the property is a float;
* an empty maintainer mailbox ("foaf:mbox <>") resolves against the file itself, so
  readers show dsp.ttl as the author's e-mail address; a bare address ("foaf:mbox
  <support@example.org>") resolves the same way, as a file beside dsp.ttl;
* every parameter has the range atom:Float, so hosts that take a parameter's kind from its
  range alone (Ardour 7) show switches and choices as plain sliders.

What a packager and a host's browser read about the plug-in as a whole is added here too,
since JUCE writes none of it: the licence (the project's GPL-3.0), the plug-in class (an
equaliser, so hosts sort it with their EQs), and the mailbox as a mailto: address.

The version: JUCE writes the product version's second and third numbers as lv2:minorVersion
and lv2:microVersion, so release 1.00.0 reads as 0.0, which LV2 defines as a development
version (as is any odd number), and the major number is lost although the URI stays the same
across majors. Hosts pick the highest of these among bundles of one URI. Both are derived
here from the release JUCE writes (doap:revision, the project's version): minor = 1000 *
major + 2 * minor, micro = 2 * patch, even for every release and in the product's order.

This script moves each scale point to minimum + value * (maximum - minimum), gives switches
(lv2:toggled) the range atom:Bool and the other lists of named steps (lv2:enumeration) the
range atom:Int, writes every lv2:default, lv2:minimum, lv2:maximum and rdf:value as a
decimal (a whole number for an atom:Int parameter), and drops the empty mailbox. The
wrapper reads a host's Bool and Int values as numbers and answers in floats, which hosts
accept. Labels stay as JUCE wrote them (the parameter's text for each step). Running it
again on a corrected file changes nothing, so it is safe as a post-build step after
JUCE's own manifest generator.

Usage: fix-lv2-ttl.py BUNDLE_DIR_OR_DSP_TTL
"""

import pathlib
import re
import sys

NUMBER = r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?"
VALUE_PROPERTY = re.compile(r"(lv2:(?:default|minimum|maximum)|rdf:value)(\s+)(" + NUMBER + r")(?=\s*[;,.\]\s])")
PARAMETER_BLOCK = re.compile(r"^(plug:\S+)\n\ta lv2:Parameter ;\n.*?\s\.\n", re.MULTILINE | re.DOTALL)
SCALE_POINT_VALUE = re.compile(r"(rdf:value\s+)(" + NUMBER + r")")
EMPTY_MAILBOX = re.compile(r"^[ \t]*foaf:mbox <> ;\n", re.MULTILINE)
BARE_MAILBOX = re.compile(r"(foaf:mbox <)([^<>:\s]+@[^<>:\s]+>)")
PLUGIN_CLASS = re.compile(r"^(\ta lv2:Plugin) ;$", re.MULTILINE)
PLUGIN_NAME = re.compile(r"^(\tdoap:name \"[^\"]*\" ;\n)", re.MULTILINE)

REVISION = re.compile(r'doap:revision "(\d+)\.(\d+)\.(\d+)"')
MINOR_VERSION = re.compile(r"(lv2:minorVersion\s+)\d+")
MICRO_VERSION = re.compile(r"(lv2:microVersion\s+)\d+")

LICENSE = "<http://spdx.org/licenses/GPL-3.0-only>"
CLASS = "lv2:EQPlugin"


def decimal_text(value):
    """The shortest decimal literal for value that Turtle reads as a decimal, not an integer."""
    text = repr(float(value))
    if "e" in text or "E" in text:
        text = format(float(value), "f").rstrip("0")
    if "." not in text:
        text += ".0"
    if text.endswith("."):
        text += "0"
    return text


def literal_as_decimal(match):
    prop, space, number = match.groups()
    if re.fullmatch(r"[-+]?\d+", number):
        number = decimal_text(int(number))
    return prop + space + number


def literal_as_integer(match):
    prop, space, number = match.groups()
    return prop + space + str(int(round(float(number))))


FLOAT_RANGE = "rdfs:range atom:Float ;"


def property_value(block, name):
    match = re.search(r"lv2:" + name + r"\s+(" + NUMBER + r")", block)
    return float(match.group(1)) if match else None


def fix_parameter(block):
    minimum = property_value(block, "minimum")
    maximum = property_value(block, "maximum")
    points = [float(m.group(2)) for m in SCALE_POINT_VALUE.finditer(block)]

    # JUCE's points always run from 0 to 1; points that already span the parameter's own
    # range (or a 0..1 parameter, where both agree) are left alone.
    normalised = (
        minimum is not None
        and maximum is not None
        and points
        and (minimum, maximum) != (0.0, 1.0)
        and min(points) == 0.0
        and max(points) == 1.0
    )

    if normalised:
        def to_plain(match):
            plain = minimum + float(match.group(2)) * (maximum - minimum)
            return match.group(1) + decimal_text(plain)

        block = SCALE_POINT_VALUE.sub(to_plain, block)

    if FLOAT_RANGE in block and re.search(r"lv2:portProperty[^;]*lv2:toggled", block):
        block = block.replace(FLOAT_RANGE, "rdfs:range atom:Bool ;")
    elif FLOAT_RANGE in block and re.search(r"lv2:portProperty[^;]*lv2:enumeration", block):
        block = block.replace(FLOAT_RANGE, "rdfs:range atom:Int ;")

    if "rdfs:range atom:Int ;" in block:
        return VALUE_PROPERTY.sub(literal_as_integer, block)

    return VALUE_PROPERTY.sub(literal_as_decimal, block)


def lv2_version(major, minor, patch):
    return 1000 * major + 2 * minor, 2 * patch


def fix_plugin_description(text):
    release = REVISION.search(text)
    if release:
        minor, micro = lv2_version(*(int(number) for number in release.groups()))
        text = MINOR_VERSION.sub(lambda m: f"{m.group(1)}{minor}", text, count=1)
        text = MICRO_VERSION.sub(lambda m: f"{m.group(1)}{micro}", text, count=1)
    text = BARE_MAILBOX.sub(r"\1mailto:\2", text)
    text = PLUGIN_CLASS.sub(r"\1 , " + CLASS + " ;", text, count=1)
    if "doap:license" not in text:
        text = PLUGIN_NAME.sub(r"\1\tdoap:license " + LICENSE + " ;\n", text, count=1)
    return text


def fix_text(text):
    # Ports and anything else outside the parameter blocks get the decimal rule.
    pieces, position = [], 0
    for match in PARAMETER_BLOCK.finditer(text):
        pieces.append(VALUE_PROPERTY.sub(literal_as_decimal, text[position:match.start()]))
        pieces.append(fix_parameter(match.group(0)))
        position = match.end()
    pieces.append(VALUE_PROPERTY.sub(literal_as_decimal, text[position:]))
    return fix_plugin_description(EMPTY_MAILBOX.sub("", "".join(pieces)))


def main(argv):
    if len(argv) != 2:
        print("usage: fix-lv2-ttl.py BUNDLE_DIR_OR_DSP_TTL", file=sys.stderr)
        return 2

    path = pathlib.Path(argv[1])
    if path.is_dir():
        path = path / "dsp.ttl"

    if not path.is_file():
        print(f"fix-lv2-ttl.py: no such file: {path}", file=sys.stderr)
        return 1

    original = path.read_text(encoding="utf-8")

    if "a lv2:Parameter" not in original:
        print(f"fix-lv2-ttl.py: no LV2 parameters in {path}", file=sys.stderr)
        return 1

    fixed = fix_text(original)

    if fixed != original:
        path.write_text(fixed, encoding="utf-8")

    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
