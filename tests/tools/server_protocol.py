"""Reference codec of the server protocol (platform/yvodll/PROTOCOL.md), written from that
document alone: the flat records, their tagged form (over the tagged encoding's reference codec in
tests/tools/yvo) and the request and answer envelopes. The stand-in game-hall server speaks through it; check_server_vectors.py checks the
golden vectors of the DLL with it. Standard library only.
"""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "yvo"))
import yvo_codec as yvo  # noqa: E402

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


# ---- Tagged side, over the tagged encoding's reference codec (tests/tools/yvo) ------------------

def signed(value, bits):
    value &= (1 << bits) - 1
    return value - (1 << bits) if value >> (bits - 1) else value


def write_int(w, value, bits, tag):
    """A flat unsigned field of `bits` bits: the tagged integer with the same bit pattern."""
    {8: w.char, 16: w.short, 32: w.int32, 64: w.int64}[bits](signed(value, bits), tag)


def write_tagged(w, layout, values):
    """Field i of the flat values at tag i."""
    for tag, (kind, value) in enumerate(zip(layout, values)):
        if kind in BITS:
            write_int(w, value, BITS[kind], tag)
        elif kind == TEXT:
            w.string(value, tag)
        elif kind[0] == "list":
            w.head(yvo.LIST, tag)
            w.int32(len(value), 0)
            for entry in value:
                w.head(yvo.STRUCT_BEGIN, 0)
                write_tagged(w, kind[1], entry)
                w.head(yvo.STRUCT_END, 0)
        else:
            w.head(yvo.STRUCT_BEGIN, tag)
            write_tagged(w, kind[1], value)
            w.head(yvo.STRUCT_END, 0)


def tagged_fields(layout, values):
    w = yvo.Writer()
    write_tagged(w, layout, values)
    return w.getvalue()


def enter(r, tag, type_):
    """Consumes the head of the required field `tag`, which must be of `type_`."""
    if not r.skip_to_tag(tag):
        raise malformed("field %d missing" % tag)
    if r.read_head()[0] != type_:
        raise malformed("field %d has another type" % tag)


def read_tagged_fields(layout, r):
    values = []
    for tag, kind in enumerate(layout):
        if kind in BITS:
            read = {8: r.read_char, 16: r.read_short, 32: r.read_int32, 64: r.read_int64}
            values.append(read[BITS[kind]](tag, True) & ((1 << BITS[kind]) - 1))
        elif kind == TEXT:
            text = r.read_string(tag, True)
            if len(text) > 0xFFFF:
                raise malformed("text too long for a flat field")
            values.append(text)
        elif kind[0] == "list":
            enter(r, tag, yvo.LIST)
            count = r.read_int32(0, True)
            if count < 0 or count > len(r.data) - r.pos:
                raise malformed("count larger than the data")
            entries = []
            for _ in range(count):
                enter(r, 0, yvo.STRUCT_BEGIN)
                entries.append(read_tagged_fields(kind[1], r))
                r.skip_to_struct_end()
            values.append(entries)
        else:
            enter(r, tag, yvo.STRUCT_BEGIN)
            values.append(read_tagged_fields(kind[1], r))
            r.skip_to_struct_end()
    return values


def decoding(work):
    """Runs a decode, turning the tagged codec's failures into the malformed code."""
    try:
        return work()
    except yvo.YvoException as e:
        raise malformed(str(e))


# ---- The DLL's functions and the server's side of them -----------------------------------------

def layout_of(table, number):
    if number not in table:
        raise ProtocolError(UNKNOWN_COMMAND, "unknown number %d" % number)
    return table[number]


def write_cmd_body(command, flat):
    """WriteCmdBody: flat request body to the tagged command body."""
    layout = layout_of(REQUEST_BODIES, command)
    return tagged_fields(layout, flat_decode(layout, flat))


def envelope(marker, header_layout, header, body):
    w = yvo.Writer()
    w.int32(marker, 0)
    w.int32(FORMAT_VERSION, 1)
    w.head(yvo.STRUCT_BEGIN, 2)
    write_tagged(w, header_layout, header)
    w.head(yvo.STRUCT_END, 0)
    w.bytes_(body, 3)
    return w.getvalue()


def write_t_packet(head_flat, body):
    """WriteTPacket: flat request header and tagged body to the request envelope."""
    return envelope(REQUEST_MARKER, REQUEST_HEADER, flat_decode(REQUEST_HEADER, head_flat), body)


def write_rsp_cmd_body(answer, tagged):
    """WriteRspCmdBody: tagged answer body to the flat reply record."""
    layout = layout_of(ANSWER_BODIES, answer)
    return flat_encode(layout, decoding(lambda: read_tagged_fields(layout, yvo.Reader(tagged))))


def read_envelope(data, marker, header_layout, what):
    """(header values, body bytes) of a request or answer envelope."""
    def read():
        r = yvo.Reader(data)
        if r.read_int32(0, True) != marker or r.read_int32(1, True) != FORMAT_VERSION:
            raise malformed("not %s of this format" % what)
        enter(r, 2, yvo.STRUCT_BEGIN)
        header = read_tagged_fields(header_layout, r)
        r.skip_to_struct_end()
        return header, r.read_bytes(3, True)
    return decoding(read)


def read_request(envelope):
    """The server's reading of a request: (header values, command body values)."""
    header, body = read_envelope(envelope, REQUEST_MARKER, REQUEST_HEADER, "a request")
    layout = layout_of(REQUEST_BODIES, header[6])
    return header, decoding(lambda: read_tagged_fields(layout, yvo.Reader(body)))


def build_answer(command, sequence, values, status=0, first_word=0, text=b""):
    """The server's answer envelope to a request: the tagged body of `values` in its header."""
    body = tagged_fields(layout_of(ANSWER_BODIES, command), values)
    return envelope(ANSWER_MARKER, ANSWER_HEADER, [first_word, command, status, text, sequence], body)


def write_rsp_packet(data):
    """WriteRspPacket: the answer envelope to the flat SvrRspPacket."""
    header, body = read_envelope(data, ANSWER_MARKER, ANSWER_HEADER, "an answer")
    if len(body) > 0xFFFF:
        raise malformed("answer body too long for the flat buffer")
    return flat_encode(ANSWER_HEADER, header) + struct.pack(">H", len(body)) + body
