#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the seed corpus: one small document per construct and per failure.

Each seed is the fuzz target's input: four header bytes (options and cut
count, buffer size - 32, push mask, reset interval), the cut points, then the
document. Run from anywhere; it rewrites fuzz/corpus/.
"""
import os
import struct
import zlib

NOENT, EMPTY = 1, 2

# name: (document, options, buffer size)
SEEDS = {
    # Constructs.
    "element": (b"<a>x&amp;y</a>", 0, 64),
    "empty-element": (b"<a/>", 0, 64),
    "empty-element-emptytext": (b"<a />", EMPTY, 64),
    "start-end-emptytext": (b"<a></a>", EMPTY, 64),
    "nested": (b"<a><b><c>deep</c></b>tail</a>", 0, 64),
    "depth-8": (b"<a><a><a><a><a><a><a><a>x</a></a></a></a></a></a></a></a>", 0, 64),
    "name-14": (b"<abcdefghijklmn>t</abcdefghijklmn>", 0, 64),
    "blanks-in-tags": (b"< a\t\n>x</ a\r>< b\v/ >", 0, 64),
    "entities": (b"<e>&lt;&gt;&amp;&apos;&quot;</e>", 0, 64),
    "noentities": (b"<e>&amp;&bogus;</e>", NOENT, 64),
    "comment": (b"<a><!-- c - -- ->-->x</a>", 0, 64),
    "comment-top-level": (b"<!-- c -->top text then<a/>", 0, 32),
    "full-chunks": (b"<t>" + b"0123456789" * 8 + b"</t>", 0, 32),
    "full-chunk-then-child": (b"<t>" + b"x" * 31 + b"<c/>y</t>", EMPTY, 33),
    "full-chunk-no-element": (b"<!---->" + b"z" * 40, 0, 32),
    "entity-fills-chunk": (b"<a>" + b"x" * 29 + b"&amp;y</a>", 0, 32),
    "utf8-and-nul": (b"<\xc3\xa9>\xe2\x82\xac\x00\x01</\xc3\xa9>", 0, 64),
    "text-dropped-by-child": (b"<a>hello<b>in</b>after</a>", 0, 64),
    "skipped-before-root": (b"junk<a>x</a>junk", 0, 64),
    "siblings": (b"<r><a>1</a><b>2</b><c/></r>", EMPTY, 40),
    "pending-end-option": (b"<a>x</a>", 12, 64),
    "long-buffer": (b"<a>" + b"w" * 300 + b"</a>", 0, 287),
    # Failures.
    "fail-mismatch": (b"<a></b>", 0, 64),
    "fail-end-without-start": (b"</a>", 0, 64),
    "fail-depth-9": (b"<a><a><a><a><a><a><a><a><a>", 0, 64),
    "fail-name-15": (b"<abcdefghijklmno>", 0, 64),
    "fail-endname-15": (b"<a></abcdefghijklmno>", 0, 64),
    "fail-unknown-entity": (b"<a>&bogus;</a>", 0, 64),
    "fail-entity-15": (b"<a>&abcdefghijklmno;</a>", 0, 64),
    "fail-empty-entity": (b"<a>&;</a>", 0, 64),
    "fail-bad-comment": (b"<a><!x></a>", 0, 64),
    "fail-comment-one-dash": (b"<a><!-x--></a>", 0, 64),
    "fail-blank-after-slash": (b"</ a>", 0, 64),
    "fail-text-after-empty-slash": (b"<a/ x>", 0, 64),
    "fail-sticky": (b"<a></b><a>more</a>", 0, 64),
}


# Chunk ends inside every construct: each construct stands between runs of
# text long enough for the engine's block scans, and one seed per offset
# inside it cuts the document there.
CONSTRUCTS = {
    "start": b"<item>",
    "start-14": b"<section_level3>",
    "start-blanks": b"< item\t>",
    "start-joined": b"<it em>",
    "empty": b"<item/>",
    "empty-blank": b"<item / >",
    "end": b"</item>",
    "entity-amp": b"&amp;",
    "entity-quot": b"&quot;",
    "comment": b"<!-- a - b -- c --->",
}

# Near misses of the names the shortcuts compare whole: an entity name with
# a byte more or less, an end tag one byte shorter or longer than the open
# element's, a NUL inside a name.
NEAR_MISSES = {
    "entity-ltx": b"<r>text &ltx; more</r>",
    "entity-ampx": b"<r>text &ampx; more</r>",
    "entity-l": b"<r>text &l; more</r>",
    "entity-am": b"<r>text &am; more</r>",
    "entity-quo": b"<r>text &quo; more</r>",
    "entity-upper": b"<r>text &AMP; more</r>",
    "entity-nul": b"<r>text &lt\x00; more</r>",
    "end-prefix": b"<r><item>text</ite></r>",
    "end-longer": b"<r><item>text</items></r>",
    "end-other": b"<r><item>text</itex></r>",
    "end-nul": b"<r><item>text</item\x00></r>",
    "end-blank": b"<r><item>text</item ></r>",
    "end-stale-slot": b"<r><abcd/><ab></abcd></r>",
}


def construct_seeds():
    seeds = {}
    pad = b"t" * 24
    for name, c in CONSTRUCTS.items():
        close = b"</item>" if c.startswith(b"<item") or c.startswith(
            b"< item") else b""
        if c.startswith(b"<section"):
            close = b"</section_level3>"
        if c.startswith(b"</"):
            doc = b"<root><item>" + pad + c + pad + b"</root>"
        else:
            doc = b"<root>" + pad + c + pad + close + b"</root>"
        at = doc.index(c)
        for i in range(1, len(c)):
            seeds[f"cut-{name}-{i}"] = (doc, 0, 64, [at + i])
    for name, doc in NEAR_MISSES.items():
        for i in range(3, len(doc) - 3, 3):
            seeds[f"fail-near-{name}-{i}"] = (doc, 0, 64, [i])
    # Text that fills the buffer exactly at the end of a chunk, with whole
    # 16-byte blocks of it, or none, between the chunk's start and there.
    for size in (33, 49, 65, 97):
        textmax = (size - 1) & ~1
        doc = b"<a>" + b"x" * (2 * textmax + 5) + b"</a>"
        for start in (0, 2, 14, 16, 30):
            seeds[f"fill-at-chunk-end-{size}-{start}"] = (
                doc, 0, size, [3 + start, 3 + textmax, 3 + 2 * textmax])
    return seeds


def seed(doc, options, size, cuts, push_mask, reset_every):
    head = bytes([options | len(cuts) << 4, size - 32, push_mask, reset_every])
    return head + b"".join(struct.pack("<H", c) for c in cuts) + doc


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    os.makedirs(out, exist_ok=True)
    for name in os.listdir(out):
        os.remove(os.path.join(out, name))
    for name, (doc, options, size) in SEEDS.items():
        # Cut once near the middle and once near the end. A failure is met
        # pulling the first chunk, so that the pushed and pulled chunks after
        # it meet a context that still holds input. Elsewhere the name picks
        # push or pull, and whether to stop early after every second token,
        # so that adding a seed leaves the others as they are.
        h = zlib.crc32(name.encode())
        cuts = [len(doc) // 2, max(len(doc) - 2, 0)]
        mask = 0xAA if name.startswith("fail-") else h & 0xFF
        data = seed(doc, options, size, cuts, mask, 2 if h % 5 == 0 else 0)
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    for name, (doc, options, size, cuts) in construct_seeds().items():
        h = zlib.crc32(name.encode())
        mask = 0xAA if name.startswith("fail-") else h & 0xFF
        data = seed(doc, options, size, cuts, mask, 0)
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
