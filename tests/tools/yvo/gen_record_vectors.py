#!/usr/bin/env python3
"""Writes C++ test cases for the program's tagged-encoding records, made with the reference codec.

Usage: gen_record_vectors.py OUTPUT.inc

For every record: values (defaults, boundary values, pseudo-random ones, fixed seed) with their
exact encoding; a loose encoding of the same value that a reader must accept (wider integer forms,
long strings, byte lists as lists, two-byte heads, omitted optional fields, unknown trailing
fields of every type); and one case per field with that field left out or given a wrong type,
with the outcome the reference codec decides (the value read, or the error class and text).

The C++ side (protocol/tests/record_vectors_test.cpp) defines RecordCase, num<T>, bytesOf,
diffValue and YVO_RECORD_CASES before including the output.
"""

import os
import random
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import yvo_codec as yc  # noqa: E402

# C++ records: name -> (form, encodable, decodable). 'bare' records are whole messages; 'struct'
# ones travel as structure fields and are tested wrapped in a structure at tag 0.
CPP_RECORDS = {
    'TUrlInfo': ('struct', True, True),
    'InstalledAppInfo': ('struct', True, True),
    'DeviceId': ('struct', True, True),
    'PhoneDeviceInfo': ('struct', True, True),
    'TBodyTextPCReq': ('bare', True, False),
    'TBodyInstallFinPCReq': ('bare', True, False),
    'TBodyHallRunInfoPCRsp': ('bare', True, True),
    'TBodyStartPCRsp': ('struct', True, True),
    'TGameInfo': ('struct', True, True),
    'TBodyGameListPCRsp': ('bare', True, True),
    'TBodyDownloadAppInfoPCRsp': ('bare', True, True),
    'TBodyDownloadAppInfoPCRspAlt': ('bare', True, True),
    'TBodyInstalledAppPCRsp': ('bare', True, True),
    'TBodyHallInfo2PCRsp': ('bare', True, True),
    'TGameBrief': ('struct', True, True),
    'TBodyType': ('struct', True, True),
    'TPhonePacket': ('bare', True, True),
    'HallDeviceInfo': ('struct', True, True),
    'HallClientInfo': ('struct', True, True),
    'HallReqHead': ('struct', True, True),
    'HallRequest': ('struct', True, True),
    'HallPacket': ('bare', True, True),
    'HallRspResult': ('struct', True, True),
    'HallRspHead': ('struct', True, True),
    'HallResponse': ('struct', True, True),
    'HallRspPacket': ('bare', True, True),
    'HallGameInfo': ('struct', True, True),
    'HallGameList': ('bare', True, True),
    'SavedAccount': ('struct', True, True),
    'SavedAccountList': ('bare', True, True),
    'WifiPcAddress': ('struct', True, True),
    'WifiDiscoveryBody': ('bare', True, True),
    'WifiConnectReply': ('bare', True, True),
    'WifiCodeBody': ('bare', True, True),
    'WifiStorage': ('struct', True, True),
    'WifiHallAppInfo': ('struct', True, True),
    'WifiGameEntry': ('struct', True, True),
    'WifiHallInfoRsp': ('bare', True, True),
    'WifiInstallRequest': ('bare', True, True),
    'WifiInstallReply': ('bare', True, True),
    'WifiSendFileRequest': ('bare', True, True),
    'WifiInstallResult': ('bare', True, True),
    'WifiGameRef': ('bare', True, True),
    'WifiUninstallResult': ('bare', True, True),
}

INT_RANGES = {'i8': (-128, 127), 'i16': (-32768, 32767), 'i32': (-2**31, 2**31 - 1),
              'i64': (-2**63, 2**63 - 1), 'u16': (0, 0xFFFF), 'u32as64': (0, 0xFFFFFFFF)}
EDGES = [0, 1, -1, 127, 128, -128, -129, 255, 256, 32767, 32768, -32768, -32769, 65535,
         2**31 - 1, 2**31, -2**31, -2**31 - 1, 2**32 - 1, 2**63 - 1, -2**63, 0x80000000, 0x8000]


class Gen:
    def __init__(self, rng, mode):
        self.rng = rng
        self.mode = mode  # 'random' or 'edge'

    def value(self, kind, depth=0):
        rng = self.rng
        if kind == 'bool':
            return rng.random() < 0.5
        if kind in INT_RANGES:
            lo, hi = INT_RANGES[kind]
            if self.mode == 'edge' or rng.random() < 0.4:
                cands = [e for e in EDGES if lo <= e <= hi]
                return rng.choice(cands)
            return rng.randint(lo, hi)
        if kind in ('str', 'bytes'):
            n = rng.choice([0, 1, 3, 12, 255, 256, 300] if self.mode == 'edge' else [0, 1, 2, 7, 20, 40])
            return bytes(rng.randrange(256) for _ in range(n))
        if kind[0] == 'struct':
            return {fname: self.value(k, depth + 1) for _, fname, k, _ in yc.RECORDS[kind[1]]}
        if kind[0] == 'list':
            n = rng.choice([0, 1, 2, 3]) if depth < 2 else rng.choice([0, 1])
            return [self.value(kind[1], depth + 1) for _ in range(n)]
        raise ValueError(kind)


# ---- Loose encoding ----

def loose_head(rng, t, tag):
    if tag < 15 and rng.random() < 0.15:
        return bytes([0xF0 | t, tag])  # a reader takes the tag from the second byte
    return yc.head_bytes(t, tag)


def loose_int(rng, v, widest, tag):
    forms = []
    if v == 0:
        forms.append((yc.ZERO, ''))
    for t, fmt, lo, hi in ((yc.INT8, '>b', -128, 127), (yc.INT16, '>h', -32768, 32767),
                           (yc.INT32, '>i', -2**31, 2**31 - 1), (yc.INT64, '>q', -2**63, 2**63 - 1)):
        if t <= widest and lo <= v <= hi:
            forms.append((t, fmt))
    t, fmt = rng.choice(forms)
    return loose_head(rng, t, tag) + (struct.pack(fmt, v) if fmt else b'')


def unknown_field(rng, tag, depth=0):
    """A field no record asks for, of any type the reader must be able to skip."""
    choices = ['i8', 'i16', 'i32', 'i64', 'f32', 'f64', 'short', 'long', 'zero', 'bytelist']
    if depth < 3:
        choices += ['map', 'list', 'struct']
    c = rng.choice(choices)
    h = lambda t: loose_head(rng, t, tag)  # noqa: E731
    if c in ('i8', 'i16', 'i32', 'i64'):
        t = {'i8': yc.INT8, 'i16': yc.INT16, 'i32': yc.INT32, 'i64': yc.INT64}[c]
        return h(t) + bytes(rng.randrange(256) for _ in range({0: 1, 1: 2, 2: 4, 3: 8}[t]))
    if c == 'f32':
        return h(yc.FLOAT32) + struct.pack('>f', rng.random())
    if c == 'f64':
        return h(yc.FLOAT64) + struct.pack('>d', rng.random())
    if c == 'short':
        n = rng.randrange(8)
        return h(yc.SHORT_STRING) + bytes([n]) + bytes(rng.randrange(256) for _ in range(n))
    if c == 'long':
        n = rng.randrange(8)
        return h(yc.LONG_STRING) + struct.pack('>I', n) + bytes(rng.randrange(256) for _ in range(n))
    if c == 'zero':
        return h(yc.ZERO)
    if c == 'bytelist':
        n = rng.randrange(6)
        return h(yc.BYTE_LIST) + yc.head_bytes(yc.INT8, 0) + loose_int(rng, n, yc.INT32, 0) + \
            bytes(rng.randrange(256) for _ in range(n))
    if c == 'map':
        n = rng.randrange(3)
        out = h(yc.MAP) + loose_int(rng, n, yc.INT32, 0)
        for _ in range(n):
            out += unknown_field(rng, 0, depth + 1) + unknown_field(rng, 1, depth + 1)
        return out
    if c == 'list':
        n = rng.randrange(3)
        out = h(yc.LIST) + loose_int(rng, n, yc.INT32, 0)
        for _ in range(n):
            out += unknown_field(rng, 0, depth + 1)
        return out
    # A nested structure with fields of its own.
    out = h(yc.STRUCT_BEGIN)
    for t in sorted(rng.sample(range(0, 20), rng.randrange(3))):
        out += unknown_field(rng, t, depth + 1)
    return out + yc.head_bytes(yc.STRUCT_END, 0)


def unknown_trailer(rng, last_tag):
    out = b''
    tag = last_tag
    for _ in range(rng.randrange(3)):
        tag = rng.randint(tag + 1, min(255, tag + 40))
        if tag > 255 or tag <= last_tag:
            break
        out += unknown_field(rng, tag)
        if tag >= 255:
            break
    return out


def loose_value(rng, kind, v, tag):
    if kind == 'bool':
        return loose_head(rng, yc.INT8, tag) + bytes([rng.randrange(1, 256)]) if v else loose_int(rng, 0, yc.INT8, tag)
    widest = {'i8': yc.INT8, 'i16': yc.INT16, 'u16': yc.INT16, 'i32': yc.INT32, 'i64': yc.INT64}
    if kind in widest:
        if kind == 'u16':
            v = struct.unpack('>h', struct.pack('>H', v))[0]
        return loose_int(rng, v, widest[kind], tag)
    if kind == 'u32as64':
        if rng.random() < 0.5:
            # Only the low 32 bits are kept.
            wide = struct.unpack('>q', struct.pack('>II', rng.randrange(2**32), v))[0]
            return loose_head(rng, yc.INT64, tag) + struct.pack('>q', wide)
        return loose_int(rng, v, yc.INT64, tag)
    if kind == 'str':
        if len(v) < 256 and rng.random() < 0.6:
            return loose_head(rng, yc.SHORT_STRING, tag) + bytes([len(v)]) + v
        return loose_head(rng, yc.LONG_STRING, tag) + struct.pack('>I', len(v)) + v
    if kind == 'bytes':
        if rng.random() < 0.5:
            out = loose_head(rng, yc.LIST, tag) + loose_int(rng, len(v), yc.INT32, 0)
            for b in v:
                out += loose_int(rng, struct.unpack('>b', bytes([b]))[0], yc.INT8, 0)
            return out
        # The inner head's tag is not checked.
        return loose_head(rng, yc.BYTE_LIST, tag) + yc.head_bytes(yc.INT8, rng.randrange(15)) + \
            loose_int(rng, len(v), yc.INT32, 0) + v
    if kind[0] == 'struct':
        return loose_head(rng, yc.STRUCT_BEGIN, tag) + loose_fields(rng, kind[1], v) + \
            unknown_trailer(rng, max([f[0] for f in yc.RECORDS[kind[1]]] or [0])) + yc.head_bytes(yc.STRUCT_END, 0)
    if kind[0] == 'list':
        out = loose_head(rng, yc.LIST, tag) + loose_int(rng, len(v), yc.INT32, 0)
        for e in v:
            out += loose_value(rng, kind[1], e, 0)
        return out
    raise ValueError(kind)


def loose_fields(rng, name, value):
    out = b''
    for tag, fname, kind, required in yc.RECORDS[name]:
        v = value[fname]
        if not required and v == yc.default_value(kind) and rng.random() < 0.5:
            continue  # an absent optional field keeps its default
        out += loose_value(rng, kind, v, tag)
    return out


def wrong_type_field(kind, tag):
    """A field at the tag whose type the reader of kind refuses."""
    if kind in ('str',):
        return yc.head_bytes(yc.INT32, tag) + b'\x00\x01\x02\x03'
    if kind in ('bytes',) or (isinstance(kind, tuple) and kind[0] in ('list', 'struct')):
        return yc.head_bytes(yc.SHORT_STRING, tag) + b'\x01x'
    if kind in ('i8', 'bool'):
        return yc.head_bytes(yc.INT16, tag) + b'\x01\x00'
    if kind in ('i16', 'u16'):
        return yc.head_bytes(yc.INT32, tag) + b'\x00\x01\x00\x00'
    if kind == 'i32':
        return yc.head_bytes(yc.INT64, tag) + b'\x00\x00\x00\x01\x00\x00\x00\x00'
    return yc.head_bytes(yc.SHORT_STRING, tag) + b'\x01x'  # i64, u32as64


# ---- Cases ----

def wrap(name, body):
    form = CPP_RECORDS[name][0]
    if form == 'bare':
        return body
    return yc.head_bytes(yc.STRUCT_BEGIN, 0) + body + yc.head_bytes(yc.STRUCT_END, 0)


def canonical(name, value):
    return wrap(name, yc.encode(name, value))


def reference_decode(name, data):
    """('ok', value) or ('error', class name, text), as the reference codec decides."""
    try:
        if CPP_RECORDS[name][0] == 'bare':
            return ('ok', yc.decode(name, data))
        return ('ok', yc.decode_struct(name, data))
    except yc.YvoException as e:
        return ('error', type(e).__name__, str(e))


def cases_for(name, rng):
    form, encodable, decodable = CPP_RECORDS[name]
    schema = yc.RECORDS[name]
    values = [yc.new_record(name), Gen(rng, 'edge').value(('struct', name))]
    values += [Gen(rng, 'random').value(('struct', name)) for _ in range(3)]
    cases = []
    for i, v in enumerate(values):
        data = canonical(name, v)
        assert reference_decode(name, data) == ('ok', v) or not decodable, name
        if encodable:
            cases.append(('value %d encodes exactly' % i, 'encode', data, v, None))
        if decodable:
            cases.append(('value %d decodes' % i, 'decode', data, v, None))
            for j in range(2):
                loose = wrap(name, loose_fields(rng, name, v) +
                             (unknown_trailer(rng, max([f[0] for f in schema] or [0])) if form == 'bare' else b''))
                result = reference_decode(name, loose)
                assert result == ('ok', v), (name, result)
                cases.append(('value %d in loose form %d decodes' % (i, j), 'decode', loose, v, None))
    if decodable:
        base = values[3]
        for k, (tag, fname, kind, required) in enumerate(schema):
            before = b''.join(_field(name, base, f) for f in schema[:k])
            after = b''.join(_field(name, base, f) for f in schema[k + 1:])
            for label, middle in (('without tag %d' % tag, b''),
                                  ('with tag %d of a wrong type' % tag, wrong_type_field(kind, tag))):
                data = wrap(name, before + middle + after)
                result = reference_decode(name, data)
                if result[0] == 'ok':
                    cases.append((label, 'decode', data, result[1], None))
                else:
                    cases.append((label, 'decode', data, None, result[1:]))
    return values, cases


def _field(name, value, f):
    tag, fname, kind, _ = f
    w = yc.Writer()
    yc.write_value(w, kind, value[fname], tag)
    return w.getvalue()


# ---- C++ output ----

def c_bytes(b):
    return '"' + ''.join('\\%03o' % x for x in b) + '", %d' % len(b)


def c_num(kind, v):
    ctype = {'i8': 'int8_t', 'i16': 'int16_t', 'u16': 'uint16_t', 'i32': 'int32_t', 'u32as64': 'uint32_t',
             'i64': 'int64_t'}[kind]
    return 'num<%s>(0x%xULL)' % (ctype, v & 0xFFFFFFFFFFFFFFFF)


def fill_lines(name, value, path, out):
    for _, fname, kind, _ in yc.RECORDS[name]:
        emit_value(kind, value[fname], '%s.%s' % (path, fname), out)


def emit_value(kind, v, path, out):
    if kind == 'bool':
        out.append('  %s = %s;' % (path, 'true' if v else 'false'))
    elif kind in INT_RANGES:
        out.append('  %s = %s;' % (path, c_num(kind, v)))
    elif kind == 'str':
        out.append('  %s = std::string(%s);' % (path, c_bytes(v)))
    elif kind == 'bytes':
        out.append('  %s = bytesOf(%s);' % (path, c_bytes(v)))
    elif kind[0] == 'struct':
        fill_lines(kind[1], v, path, out)
    elif kind[0] == 'list':
        out.append('  %s.resize(%d);' % (path, len(v)))
        for i, e in enumerate(v):
            emit_value(kind[1], e, '%s[%d]' % (path, i), out)


def main():
    out_path = sys.argv[1]
    rng = random.Random(20261221)
    lines = ['// Generated by tests/tools/yvo/gen_record_vectors.py from the reference codec; do not edit.', '']
    # Comparison of every member, naming the first that differs.
    for name in CPP_RECORDS:
        lines.append('inline void diffRecord(const %s& a, const %s& b, const std::string& path, Diffs& out);' % (name, name))
    lines.append('')
    for name in CPP_RECORDS:
        lines.append('inline void diffRecord(const %s& a, const %s& b, const std::string& path, Diffs& out) {' % (name, name))
        if not yc.RECORDS[name]:
            lines.append('  (void)a; (void)b; (void)path; (void)out;')
        for _, fname, _, _ in yc.RECORDS[name]:
            lines.append('  diffValue(a.%s, b.%s, path + ".%s", out);' % (fname, fname, fname))
        lines.append('}')
    lines.append('')
    for name in CPP_RECORDS:
        values, cases = cases_for(name, rng)
        fills, by_value = [], {}
        for i, case in enumerate(cases):
            label, op, data, value, error = case
            if value is None:
                fills.append('nullptr')
                continue
            key = repr(value)
            if key not in by_value:
                fn = by_value[key] = 'fill_%s_%d' % (name, len(by_value))
                body = []
                fill_lines(name, value, 'r', body)
                lines.append('static void %s(%s& r) {' % (fn, name))
                lines.append('  (void)r;')
                lines.extend(body)
                lines.append('}')
            fills.append(by_value[key])
        junk = Gen(rng, 'random').value(('struct', name))
        body = []
        fill_lines(name, junk, 'r', body)
        lines.append('static void junk_%s(%s& r) {' % (name, name))
        lines.append('  (void)r;')
        lines.extend(body)
        lines.append('}')
        lines.append('static const RecordCase<%s> k%sCases[] = {' % (name, name))
        for (label, op, data, value, error), fn in zip(cases, fills):
            err_class = '"%s"' % error[0] if error else 'nullptr'
            err_text = '"%s"' % error[1].replace('\\', '\\\\').replace('"', '\\"') if error else 'nullptr'
            lines.append('    {"%s", %s, %s, {%s}, %s, %s, %s},' % (
                label, 'kEncode' if op == 'encode' else 'kDecode',
                'kBare' if CPP_RECORDS[name][0] == 'bare' else 'kWrapped', c_bytes(data), fn, err_class, err_text))
        lines.append('};')
        lines.append('YVO_RECORD_CASES(%s, k%sCases, junk_%s)' % (name, name, name))
        lines.append('')
    tmp = out_path + '.tmp'
    with open(tmp, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    os.replace(tmp, out_path)


if __name__ == '__main__':
    main()
