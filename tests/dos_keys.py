"""A full-screen program under DOSBox with its keys typed by KEYS.COM
(tests/dos/keys.asm), which stands in for the sysop: each time the
program asks the BIOS for a key and none is waiting, it keeps the screen as
a frame (E:\\Fnnnn.SCR) and types the next key of its list; it keeps a
frame too before and after each change of the cursor's shape, which a
full screen makes as it takes the screen and, last, as it gives it back.
Each frame is the screen at one step of the program, and the host's time
of its file's write is when the program got there."""

import os
import struct

import dosbox

FRAME_HEADER = struct.Struct("<cBBBBBH")  # tag, mode, columns, rows, cursor's column and row, its shape
FRAME_NAMES = [f"F{n:04d}.SCR" for n in range(1, 200)]


class Frame:
    def __init__(self, data, written):
        tag, self.mode, self.columns, self.rows, column, row, self.shape = FRAME_HEADER.unpack_from(data)
        self.tag = tag.decode()
        self.cursor = (column, row)
        self.cells = data[FRAME_HEADER.size:]
        self.written = written  # by the host's clock
        assert len(self.cells) == 2 * self.columns * self.rows

    def text(self, row):
        start = 2 * self.columns * row
        return self.cells[start:start + 2 * self.columns:2].decode("cp437")

    def looks(self, row):
        start = 2 * self.columns * row
        return set(self.cells[start + 1:start + 2 * self.columns:2])

    def all_text(self):
        return "\n".join(self.text(row) for row in range(self.rows))

    def title(self):
        return self.text(0).strip()

    def given_back(self):
        """What a full screen must leave as it found: the cells, the
        cursor's place and its shape."""
        return self.cells, self.cursor, self.shape


# The BIOS's words for the keys typed: the character, then the scan code;
# E0h for a grey key as the enhanced functions tell it, 00h for a function
# key. FFFFh and FFFEh are KEYS.COM's Ctrl-Break, and a Ctrl-C that DOS met
# at a call (INT 23h), of which the BIOS's buffer holds nothing.
SCAN_CODES = {key: code for row, first in (("1234567890", 0x02), ("qwertyuiop", 0x10), ("asdfghjkl", 0x1E),
                                           ("zxcvbnm", 0x2C)) for code, key in enumerate(row, first)}
SCAN_CODES.update({"/": 0x35, "?": 0x35, " ": 0x39})
NAMED_KEYS = {"up": 0x48E0, "down": 0x50E0, "page up": 0x49E0, "page down": 0x51E0, "home": 0x47E0,
              "end": 0x4FE0, "F1": 0x3B00, "enter": 0x1C0D, "esc": 0x011B, "backspace": 0x0E08,
              "ctrl-c": 0x2E03, "ctrl-break": 0xFFFF, "ctrl-c met by DOS": 0xFFFE}


def key_word(key):
    return NAMED_KEYS.get(key) or SCAN_CODES[key.lower()] << 8 | ord(key)


def run(program, root, node, words, keys, screen=(), options="", before=(), after=(), keep=(), **more):
    """`program` with `words` on DOSBox's screen (dosbox.run's further
    options in `more`), with the `keys` typed; `screen`: the commands that
    set the screen first, `options` KEYS.COM's. What dosbox.run returns,
    with the frames in the order they were made (`frames`, and those of the
    asks for a key by at_keys()) and what KEYS.COM counted (`typed`: keys,
    after, enhanced, plain)."""
    with open(os.path.join(root, "KEYS.BIN"), "wb") as f:
        f.write(b"".join(struct.pack("<H", key_word(key)) for key in keys))
    completed = dosbox.run(program, root, node, words, console=True,
                           before=[*before, *screen, "d:\\KEYS.COM C:\\KEYS.BIN " + options],
                           after=["d:\\KEYS.COM /Q > e:\\KEYS.TXT", *after],
                           keep=["KEYS.TXT", *FRAME_NAMES, *keep], **more)
    completed.frames = [Frame(completed.files[name], completed.written[name])
                        for name in FRAME_NAMES if completed.files[name]]
    completed.at_keys = lambda: [frame for frame in completed.frames if frame.tag == "K"]
    counted = completed.files["KEYS.TXT"].split()
    completed.typed = {name.decode(): int(value) for name, value in zip(counted[::2], counted[1::2])}
    return completed
