"""docs/game-protocol.md against the client: the page's example datagram, read from the page,
decodes to the values the page gives for it, byte for byte and field for field, and both
clients' tests decode these same bytes."""

import os
import re
import struct
import unittest

from veltra_client import decode_state

PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs",
                    "game-protocol.md")
CSHARP_TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "csharp",
                            "ClientTests.cs")
SECTION = "## An example datagram"

# The page's names in the table's Field column, and how to read each from a PlateState.
FIELDS = {
    "values[%d]" % i: (lambda i: lambda s: s.values[i])(i) for i in range(6)
}
FIELDS.update({
    "status code": lambda s: s.status_code,
    "aux code": lambda s: s.aux_code,
    "signal A": lambda s: s.signal_a,
    "signal B": lambda s: s.signal_b,
    "activity flag A": lambda s: 1.0 if s.active_a else 0.0,
    "activity flag B": lambda s: 1.0 if s.active_b else 0.0,
    "serial number": lambda s: s.serial_number,
})
# The format's own floats: no field of PlateState, checked through the bytes alone.
CONSTANTS = {"format marker", "spare", "trailer"}


def read_section():
    with open(PAGE, encoding="utf-8") as page:
        text = page.read()
    start = text.index(SECTION)
    end = text.find("\n## ", start + len(SECTION))
    return text[start:end if end >= 0 else len(text)]


def example_bytes(section):
    block = re.search(r"```text\n(.*?)```", section, re.S)
    return bytes.fromhex(block.group(1)) if block else None


def table_rows(section):
    """(offset, bytes, float text, field) of each row of the section's byte table."""
    rows = []
    for line in section.splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) >= 4 and cells[0].isdigit():
            rows.append((int(cells[0]), bytes.fromhex(cells[1].strip("`")), cells[2], cells[3]))
    return rows


class PageExampleTest(unittest.TestCase):
    def setUp(self):
        section = read_section()
        self.datagram = example_bytes(section)
        self.rows = table_rows(section)

    def test_the_block_is_a_state_datagram(self):
        self.assertIsNotNone(self.datagram, "no hex block under '%s'" % SECTION)
        self.assertEqual(len(self.datagram), 72)
        decode_state(self.datagram)

    def test_the_clients_tests_decode_the_same_bytes(self):
        from test_client import EXAMPLE
        self.assertEqual(EXAMPLE, self.datagram)
        with open(CSHARP_TESTS, encoding="utf-8") as tests:
            found = re.search(r'ExampleHex = ("[0-9a-f"+\s]*);', tests.read())
        self.assertIsNotNone(found, "no ExampleHex in ClientTests.cs")
        self.assertEqual(bytes.fromhex("".join(re.findall(r'"([0-9a-f]*)"', found.group(1)))),
                         self.datagram)

    def test_the_table_covers_every_float_in_order(self):
        self.assertEqual([row[0] for row in self.rows], list(range(0, 72, 4)))

    def test_each_row_matches_the_block(self):
        for offset, data, shown, field in self.rows:
            with self.subTest(offset=offset, field=field):
                self.assertEqual(self.datagram[offset:offset + 4], data)
                value = struct.unpack("<f", data)[0]
                # The page rounds to the digits it shows.
                digits = len(shown.split(".")[1]) if "." in shown else 0
                self.assertEqual(round(value, digits), float(shown))

    def test_each_field_decodes_to_the_page_value(self):
        state = decode_state(self.datagram)
        named = 0
        for offset, data, shown, field in self.rows:
            if field in CONSTANTS:
                continue
            with self.subTest(field=field):
                self.assertIn(field, FIELDS, "a field the test does not know")
                digits = len(shown.split(".")[1]) if "." in shown else 0
                self.assertEqual(round(FIELDS[field](state), digits), float(shown))
                named += 1
        self.assertEqual(named, len(FIELDS))


if __name__ == "__main__":
    unittest.main()
