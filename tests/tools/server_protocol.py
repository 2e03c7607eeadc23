"""Reference codec of the server protocol (platform/yvodll/PROTOCOL.md), written from that
document alone: the flat records, the tagged encoding they travel in, the request and answer
envelopes. The stand-in game-hall server speaks through it; check_server_vectors.py checks the
golden vectors of the DLL with it. Standard library only.
"""

import struct

REQUEST_MARKER = 0x504D5251
ANSWER_MARKER = 0x504D5253
FORMAT_VERSION = 1

# Result codes of the DLL's functions.
BAD_ARGUMENTS, OUTPUT_TOO_SMALL, MALFORMED, UNKNOWN_COMMAND = -1, -2, -3, -4


class ProtocolError(Exception):
    def __init__(self, code, why):
        super().__init__(why)
        self.code = code


def malformed(why):
    return ProtocolError(MALFORMED, why)


# ---- Layouts: field kinds in flat order; field i is at tag i on the tagged side ---------------

U8, U16, U32, U64, TEXT = "u8", "u16", "u32", "u64", "text"


def LIST(*entry):
    return ("list", entry)


def STRUCT(*fields):
    return ("struct", fields)


BITS = {U8: 8, U16: 16, U32: 32, U64: 64}

URL_INFO = (TEXT, U32, TEXT)

REQUEST_HEADER = (U16, TEXT, TEXT, U32, U32, TEXT, U16, U64, U64)

REQUEST_BODIES = {
    1: (LIST(U16, U32),),
    2: (U32, TEXT, TEXT, TEXT, TEXT, TEXT, U16, TEXT, TEXT),
    3: (U32, LIST(TEXT, TEXT), TEXT, TEXT, TEXT, U16, TEXT, TEXT, U32, U64),
    100: (LIST(TEXT, TEXT),),
    101: (TEXT, TEXT, TEXT, TEXT, TEXT, U16, TEXT, U8, U8, LIST(U32, U32, TEXT), LIST(),
          LIST(U32, U32)),
    200: (LIST(U32, TEXT),),
}

ANSWER_BODIES = {
    1: (U32, U32, TEXT, U32, TEXT, TEXT, TEXT, TEXT, TEXT, TEXT, U32, U8, U64, TEXT, U32, TEXT,
        TEXT, U32, TEXT, U8, U32),
    2: (U32, U32, TEXT, TEXT, U32, TEXT),
    3: (U32, U32, U32, TEXT, U16, U8, U32, U32, U32, TEXT, U32, TEXT, TEXT, TEXT, TEXT, TEXT,
        U32, TEXT, U64, U32, U8),
    100: (LIST(TEXT, TEXT, STRUCT(*URL_INFO), U32, LIST(*URL_INFO)),),
}

ANSWER_HEADER = (U16, U16, U32, TEXT, U64)


# ---- Flat records ------------------------------------------------------------------------------

def flat_encode(layout, values):
    out = bytearray()
    for kind, value in zip(layout, values):
        if kind == U8:
            out += struct.pack(">B", value & 0xFF)
        elif kind == U16:
            out += struct.pack(">H", value & 0xFFFF)
        elif kind == U32:
            out += struct.pack(">I", value & 0xFFFFFFFF)
        elif kind == U64:
            value &= (1 << 64) - 1
            out += struct.pack(">II", value & 0xFFFFFFFF, value >> 32)  # low half first
        elif kind == TEXT:
            out += struct.pack(">H", len(value)) + value
        elif kind[0] == "list":
            out += struct.pack(">I", len(value))
            for entry in value:
                out += flat_encode(kind[1], entry)
        else:
            out += flat_encode(kind[1], value)
    return bytes(out)


class FlatReader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if n > len(self.data) - self.pos:
            raise malformed("flat record ends early")
        part = self.data[self.pos:self.pos + n]
        self.pos += n
        return part

    def left(self):
        return len(self.data) - self.pos


def min_flat_size(layout):
    size = 0
    for kind in layout:
        if kind in BITS:
            size += BITS[kind] // 8
        elif kind == TEXT:
            size += 2
        elif kind[0] == "list":
            size += 4
        else:
            size += min_flat_size(kind[1])
    return size


def flat_decode_fields(layout, r):
    values = []
    for kind in layout:
        if kind == U8:
            values.append(r.take(1)[0])
        elif kind == U16:
            values.append(struct.unpack(">H", r.take(2))[0])
        elif kind == U32:
            values.append(struct.unpack(">I", r.take(4))[0])
        elif kind == U64:
            low, high = struct.unpack(">II", r.take(8))
            values.append(high << 32 | low)
        elif kind == TEXT:
            n = struct.unpack(">H", r.take(2))[0]
            values.append(r.take(n))
        elif kind[0] == "list":
            count = struct.unpack(">I", r.take(4))[0]
            least = min_flat_size(kind[1])
            if (least == 0 and count != 0) or (least and count > r.left() // least):
                raise malformed("flat count larger than the record")
            values.append([flat_decode_fields(kind[1], r) for _ in range(count)])
        else:
            values.append(flat_decode_fields(kind[1], r))
    return values


def flat_decode(layout, data):
    r = FlatReader(data)
    values = flat_decode_fields(layout, r)
    if r.left():
        raise malformed("trailing bytes after the flat record")
    return values


# ---- Tagged encoding ---------------------------------------------------------------------------

INT8, INT16, INT32, INT64, FLOAT32, FLOAT64, SHORT_STRING, LONG_STRING = range(8)
MAP, LIST_T, STRUCT_BEGIN, STRUCT_END, ZERO, BYTE_LIST = range(8, 14)


def head(tag, kind):
    if tag < 15:
        return bytes([tag << 4 | kind])
    return bytes([0xF0 | kind, tag])


def tagged_int(tag, value):
    if value == 0:
        return head(tag, ZERO)
    for kind, fmt, lo in ((INT8, ">b", -(1 << 7)), (INT16, ">h", -(1 << 15)),
                          (INT32, ">i", -(1 << 31)), (INT64, ">q", -(1 << 63))):
        if lo <= value < -lo:
            return head(tag, kind) + struct.pack(fmt, value)
    raise ValueError("integer too wide")


def tagged_text(tag, text):
    if len(text) < 256:
        return head(tag, SHORT_STRING) + bytes([len(text)]) + text
    return head(tag, LONG_STRING) + struct.pack(">I", len(text)) + text


def tagged_bytes(tag, data):
    return head(tag, BYTE_LIST) + head(0, INT8) + tagged_int(0, len(data)) + data


def signed(value, bits):
    value &= (1 << bits) - 1
    return value - (1 << bits) if value >> (bits - 1) else value


def tagged_fields(layout, values):
    """The tagged form of flat values: field i at tag i."""
    out = bytearray()
    for tag, (kind, value) in enumerate(zip(layout, values)):
        if kind in BITS:
            out += tagged_int(tag, signed(value, BITS[kind]))
        elif kind == TEXT:
            out += tagged_text(tag, value)
        elif kind[0] == "list":
            out += head(tag, LIST_T) + tagged_int(0, len(value))
            for entry in value:
                out += head(0, STRUCT_BEGIN) + tagged_fields(kind[1], entry) + head(0, STRUCT_END)
        else:
            out += head(tag, STRUCT_BEGIN) + tagged_fields(kind[1], value) + head(0, STRUCT_END)
    return bytes(out)


class TaggedReader:
    """Reads required fields by tag, skipping the fields in between."""

    def __init__(self, data):
        self.data, self.pos, self.depth = data, 0, 0

    def take(self, n):
        if n < 0 or n > len(self.data) - self.pos:
            raise malformed("tagged data ends early")
        part = self.data[self.pos:self.pos + n]
        self.pos += n
        return part

    def peek_head(self):
        if self.pos >= len(self.data):
            return None
        first = self.data[self.pos]
        if first >> 4 == 15:
            if self.pos + 1 >= len(self.data):
                return None
            return self.data[self.pos + 1], first & 15, 2
        return first >> 4, first & 15, 1

    def read_head(self):
        h = self.peek_head()
        if h is None:
            raise malformed("tagged data ends early")
        self.pos += h[2]
        return h[0], h[1]

    def skip_body(self, kind):
        sizes = {INT8: 1, INT16: 2, INT32: 4, INT64: 8, FLOAT32: 4, FLOAT64: 8}
        if kind in sizes:
            self.take(sizes[kind])
        elif kind == SHORT_STRING:
            self.take(self.take(1)[0])
        elif kind == LONG_STRING:
            self.take(struct.unpack(">I", self.take(4))[0])
        elif kind in (MAP, LIST_T):
            count = self.read_int(0, 32)
            if count < 0 or count > len(self.data) - self.pos:
                raise malformed("count larger than the data")
            for _ in range(count * (2 if kind == MAP else 1)):
                self.skip_body(self.read_head()[1])
        elif kind == STRUCT_BEGIN:
            self.depth += 1
            if self.depth > 64:
                raise malformed("nested too deep")
            self.skip_to_struct_end()
            self.depth -= 1
        elif kind in (STRUCT_END, ZERO):
            pass
        elif kind == BYTE_LIST:
            if self.read_head()[1] != INT8:
                raise malformed("byte list without its Int8 head")
            count = self.read_int(0, 32)
            self.take(count)
        else:
            raise malformed("unknown field type %d" % kind)

    def skip_to_struct_end(self):
        while True:
            _, kind = self.read_head()
            if kind == STRUCT_END:
                return
            self.skip_body(kind)

    def find(self, tag):
        """Positions the reader at the head of field `tag`; a missing field is malformed."""
        while True:
            h = self.peek_head()
            if h is None or h[1] == STRUCT_END or h[0] > tag:
                raise malformed("field %d missing" % tag)
            if h[0] == tag:
                return
            self.pos += h[2]
            self.skip_body(h[1])

    def read_int(self, tag, bits):
        self.find(tag)
        _, kind = self.read_head()
        widths = {ZERO: 0, INT8: 8, INT16: 16, INT32: 32, INT64: 64}
        if kind not in widths or widths[kind] > bits:
            raise malformed("field %d: integer type %d for %d bits" % (tag, kind, bits))
        fmt = {0: None, 8: ">b", 16: ">h", 32: ">i", 64: ">q"}[widths[kind]]
        return 0 if fmt is None else struct.unpack(fmt, self.take(widths[kind] // 8))[0]

    def read_text(self, tag):
        self.find(tag)
        _, kind = self.read_head()
        if kind == SHORT_STRING:
            return self.take(self.take(1)[0])
        if kind == LONG_STRING:
            n = struct.unpack(">I", self.take(4))[0]
            if n > 104857600:
                raise malformed("text too long")
            return self.take(n)
        raise malformed("field %d is not a text" % tag)

    def enter(self, tag, kind):
        self.find(tag)
        if self.read_head()[1] != kind:
            raise malformed("field %d has another type" % tag)

    def read_bytes(self, tag):
        self.enter(tag, BYTE_LIST)
        if self.read_head()[1] != INT8:
            raise malformed("byte list without its Int8 head")
        count = self.read_int(0, 32)
        return self.take(count)


def read_tagged_fields(layout, r):
    values = []
    for tag, kind in enumerate(layout):
        if kind in BITS:
            values.append(r.read_int(tag, BITS[kind]) & ((1 << BITS[kind]) - 1))
        elif kind == TEXT:
            text = r.read_text(tag)
            if len(text) > 0xFFFF:
                raise malformed("text too long for a flat field")
            values.append(text)
        elif kind[0] == "list":
            r.enter(tag, LIST_T)
            count = r.read_int(0, 32)
            if count < 0 or count > len(r.data) - r.pos:
                raise malformed("count larger than the data")
            entries = []
            for _ in range(count):
                r.enter(0, STRUCT_BEGIN)
                entries.append(read_tagged_fields(kind[1], r))
                r.skip_to_struct_end()
            values.append(entries)
        else:
            r.enter(tag, STRUCT_BEGIN)
            values.append(read_tagged_fields(kind[1], r))
            r.skip_to_struct_end()
    return values


# ---- The DLL's functions and the server's side of them -----------------------------------------

def layout_of(table, number):
    if number not in table:
        raise ProtocolError(UNKNOWN_COMMAND, "unknown number %d" % number)
    return table[number]


def write_cmd_body(command, flat):
    """WriteCmdBody: flat request body to the tagged command body."""
    layout = layout_of(REQUEST_BODIES, command)
    return tagged_fields(layout, flat_decode(layout, flat))


def write_t_packet(head_flat, body):
    """WriteTPacket: flat request header and tagged body to the request envelope."""
    header = flat_decode(REQUEST_HEADER, head_flat)
    return (tagged_int(0, REQUEST_MARKER) + tagged_int(1, FORMAT_VERSION) +
            head(2, STRUCT_BEGIN) + tagged_fields(REQUEST_HEADER, header) + head(0, STRUCT_END) +
            tagged_bytes(3, body))


def write_rsp_cmd_body(answer, tagged):
    """WriteRspCmdBody: tagged answer body to the flat reply record."""
    layout = layout_of(ANSWER_BODIES, answer)
    return flat_encode(layout, read_tagged_fields(layout, TaggedReader(tagged)))


def read_envelope(envelope, marker, header_layout, what):
    """(header values, body bytes) of a request or answer envelope."""
    r = TaggedReader(envelope)
    if r.read_int(0, 32) != marker or r.read_int(1, 32) != FORMAT_VERSION:
        raise malformed("not %s of this format" % what)
    r.enter(2, STRUCT_BEGIN)
    header = read_tagged_fields(header_layout, r)
    r.skip_to_struct_end()
    return header, r.read_bytes(3)


def read_request(envelope):
    """The server's reading of a request: (header values, command body values)."""
    header, body = read_envelope(envelope, REQUEST_MARKER, REQUEST_HEADER, "a request")
    layout = layout_of(REQUEST_BODIES, header[6])
    return header, read_tagged_fields(layout, TaggedReader(body))


def build_answer(command, sequence, values, status=0, first_word=0, text=b""):
    """The server's answer envelope to a request: the tagged body of `values` in its header."""
    body = tagged_fields(layout_of(ANSWER_BODIES, command), values)
    header = tagged_fields(ANSWER_HEADER, [first_word, command, status, text, sequence])
    return (tagged_int(0, ANSWER_MARKER) + tagged_int(1, FORMAT_VERSION) +
            head(2, STRUCT_BEGIN) + header + head(0, STRUCT_END) + tagged_bytes(3, body))


def write_rsp_packet(envelope):
    """WriteRspPacket: the answer envelope to the flat SvrRspPacket."""
    header, body = read_envelope(envelope, ANSWER_MARKER, ANSWER_HEADER, "an answer")
    if len(body) > 0xFFFF:
        raise malformed("answer body too long for the flat buffer")
    return flat_encode(ANSWER_HEADER, header) + struct.pack(">H", len(body)) + body
