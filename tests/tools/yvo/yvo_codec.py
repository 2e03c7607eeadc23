"""Reference codec of the platform's tagged binary encoding ("Yvo"), Python 3 standard library only.

Written from the wire description, independently of the program's C++ code, to produce and check
test vectors and for the stand-ins (phone, servers) that speak the encoding.

Low level: Writer and Reader mirror the program's writer and reader operations and raise the same
error classes with the same texts. High level: RECORDS describes every record as a list of
fields (tag, name, kind, required); encode(name, value) and decode(name, data) turn a record held
as a dict (member name -> value) into bare bytes and back. Kinds:
  'i8' 'bool' 'i16' 'i32' 'i64' numbers; 'u16' (held unsigned, carried as Int16 of its bit pattern);
  'u32as64' (held in 32 bits, carried as Int64: zero-extended when written, low 32 bits kept when
  read); 'str' (bytes); 'bytes' (bytes, a ByteList); ('struct', record); ('list', kind).
"""

import struct as _struct

INT8, INT16, INT32, INT64, FLOAT32, FLOAT64, SHORT_STRING, LONG_STRING, MAP, LIST, \
    STRUCT_BEGIN, STRUCT_END, ZERO, BYTE_LIST = range(14)

MAX_STRING = 104857600
MAX_DEPTH = 64


class YvoException(Exception):
    pass


class YvoDecodeException(YvoException):
    pass


class YvoDecodeMismatch(YvoDecodeException):
    pass


class YvoDecodeRequireNotExist(YvoDecodeException):
    pass


class YvoDecodeInvalidValue(YvoDecodeException):
    pass


def head_bytes(type_, tag):
    if tag < 15:
        return bytes([tag << 4 | type_])
    return bytes([0xF0 | type_, tag])


class Writer:
    def __init__(self):
        self.buf = bytearray()

    def getvalue(self):
        return bytes(self.buf)

    def head(self, type_, tag):
        self.buf += head_bytes(type_, tag)

    def char(self, v, tag):
        if v == 0:
            self.head(ZERO, tag)
        else:
            self.head(INT8, tag)
            self.buf += _struct.pack('>b', v)

    def short(self, v, tag):
        if -128 <= v <= 127:
            self.char(v, tag)
        else:
            self.head(INT16, tag)
            self.buf += _struct.pack('>h', v)

    def int32(self, v, tag):
        if -32768 <= v <= 32767:
            self.short(v, tag)
        else:
            self.head(INT32, tag)
            self.buf += _struct.pack('>i', v)

    def int64(self, v, tag):
        if -2**31 <= v < 2**31:
            self.int32(v, tag)
        else:
            self.head(INT64, tag)
            self.buf += _struct.pack('>q', v)

    def string(self, s, tag):
        if len(s) > MAX_STRING:
            raise YvoDecodeInvalidValue('invalid string size, tag: %d, size: %u' % (tag, len(s)))
        if len(s) < 256:
            self.head(SHORT_STRING, tag)
            self.buf += bytes([len(s)])
        else:
            self.head(LONG_STRING, tag)
            self.buf += _struct.pack('>I', len(s))
        self.buf += s

    def bytes_(self, b, tag):
        self.head(BYTE_LIST, tag)
        self.head(INT8, 0)
        self.int32(len(b), 0)
        self.buf += b


def _s16(v):
    return _struct.unpack('>h', _struct.pack('>H', v & 0xFFFF))[0]


class Reader:
    def __init__(self, data):
        self.data = bytes(data)
        self.pos = 0
        self.depth = 0

    def _overflow(self):
        return YvoDecodeException('buffer overflow when peekBuf, over %u.' % len(self.data))

    def peek(self, n, offset=0):
        if self.pos + offset + n > len(self.data):
            raise self._overflow()
        return self.data[self.pos + offset:self.pos + offset + n]

    def take(self, n):
        b = self.peek(n)
        self.pos += n
        return b

    def peek_head(self):
        first = self.peek(1)[0]
        if first < 0xF0:
            return first & 15, first >> 4, 1
        return first & 15, self.peek(1, 1)[0], 2

    def read_head(self):
        t, tag, n = self.peek_head()
        self.pos += n
        return t, tag

    def _nest(self):
        if self.depth >= MAX_DEPTH:
            raise YvoDecodeInvalidValue('nesting too deep, depth: %d' % (self.depth + 1))
        self.depth += 1

    def skip_field(self, t):
        sizes = {INT8: 1, INT16: 2, INT32: 4, FLOAT32: 4, INT64: 8, FLOAT64: 8}
        if t in sizes:
            self.take(sizes[t])
        elif t == SHORT_STRING:
            self.take(self.take(1)[0])
        elif t == LONG_STRING:
            self.take(_struct.unpack('>I', self.take(4))[0])
        elif t in (MAP, LIST):
            count = self.read_int32(0, True)
            per = 2 if t == MAP else 1
            if count < 0 or count * per > len(self.data) - self.pos:
                raise YvoDecodeInvalidValue('skipField with invalid size, type: %d, size: %d' % (t, count))
            self._nest()
            try:
                for _ in range(count * per):
                    self.skip_one()
            finally:
                self.depth -= 1
        elif t == STRUCT_BEGIN:
            self._nest()
            try:
                self.skip_to_struct_end()
            finally:
                self.depth -= 1
        elif t in (STRUCT_END, ZERO):
            pass
        elif t == BYTE_LIST:
            it, _ = self.read_head()
            if it != INT8:
                raise YvoDecodeMismatch('skipField with invalid type, type value: %d, %d.' % (BYTE_LIST, it))
            count = self.read_int32(0, True)
            if count < 0 or count > len(self.data) - self.pos:
                raise YvoDecodeInvalidValue('skipField with invalid size, type: %d, size: %d' % (t, count))
            self.take(count)
        else:
            raise YvoDecodeMismatch('skipField with invalid type, type value:%d.' % t)

    def skip_one(self):
        t, _ = self.read_head()
        self.skip_field(t)

    def skip_to_struct_end(self):
        while True:
            t, _ = self.read_head()
            self.skip_field(t)
            if t == STRUCT_END:
                return

    def skip_to_tag(self, tag):
        """True when the next field not below tag has exactly that tag. A structure's end, the end
        of the data or undecodable data count as absent."""
        try:
            while True:
                t, htag, n = self.peek_head()
                if t == STRUCT_END:
                    return False
                if htag >= tag:
                    return htag == tag
                self.pos += n
                self.skip_field(t)
        except YvoDecodeException:
            return False

    def _present(self, tag, required, stop=''):
        if self.skip_to_tag(tag):
            return True
        if required:
            raise YvoDecodeRequireNotExist('require field not exist, tag: %d%s' % (tag, stop))
        return False

    @staticmethod
    def _mismatch(name, tag, t):
        return YvoDecodeMismatch("read '%s' type mismatch, tag: %d, get type: %d." % (name, tag, t))

    def _int(self, name, widths, tag, required, default, stop=''):
        if not self._present(tag, required, stop):
            return default
        t, _ = self.read_head()
        if t == ZERO:
            return 0
        fmt = {INT8: '>b', INT16: '>h', INT32: '>i', INT64: '>q'}
        if t not in widths:
            raise self._mismatch(name, tag, t)
        return _struct.unpack(fmt[t], self.take(_struct.calcsize(fmt[t])))[0]

    def read_char(self, tag, required, default=0):
        return self._int('Char', (INT8,), tag, required, default, '.')

    def read_bool(self, tag, required, default=False):
        if not self._present(tag, required, '.'):
            return default
        return self.read_char(tag, True) != 0

    def read_short(self, tag, required, default=0):
        return self._int('Short', (INT8, INT16), tag, required, default)

    def read_int32(self, tag, required, default=0):
        return self._int('Int32', (INT8, INT16, INT32), tag, required, default)

    def read_int64(self, tag, required, default=0):
        return self._int('Int64', (INT8, INT16, INT32, INT64), tag, required, default)

    def read_string(self, tag, required, default=b''):
        if not self._present(tag, required):
            return default
        t, _ = self.read_head()
        if t == SHORT_STRING:
            n = self.take(1)[0]
        elif t == LONG_STRING:
            n = _struct.unpack('>I', self.take(4))[0]
            if n > MAX_STRING:
                raise YvoDecodeInvalidValue('invalid string size, tag: %d, size: %d' % (tag, _struct.unpack('>i', _struct.pack('>I', n))[0]))
        else:
            raise self._mismatch('string', tag, t)
        return self.take(n)

    def _count(self, tag, t, per=1):
        count = self.read_int32(0, True)
        if count < 0 or count * per > len(self.data) - self.pos:
            raise YvoDecodeInvalidValue('invalid size, tag: %d, type: %d, size: %d' % (tag, t, count))
        return count

    def read_bytes(self, tag, required, default=b''):
        if not self._present(tag, required):
            return default
        t, _ = self.read_head()
        if t == LIST:
            count = self._count(tag, t)
            return bytes(self.read_char(0, True) & 0xFF for _ in range(count))
        if t == BYTE_LIST:
            it, _ = self.read_head()
            if it != INT8:
                raise YvoDecodeMismatch('type mismatch, tag: %d, type: %d, %d' % (tag, BYTE_LIST, it))
            count = self.read_int32(0, True)
            if count < 0 or count > len(self.data) - self.pos:
                raise YvoDecodeInvalidValue('invalid size, tag: %d, type: %d, %d, size: %d' % (tag, BYTE_LIST, it, count))
            return self.take(count)
        raise YvoDecodeMismatch('type mismatch, tag: %d, type: %d' % (tag, t))

    def read_struct(self, name, tag, required, default=None):
        if not self._present(tag, required):
            return default if default is not None else new_record(name)
        t, _ = self.read_head()
        if t != STRUCT_BEGIN:
            raise self._mismatch('struct', tag, t)
        self._nest()
        try:
            value = decode_fields(name, self)
            self.skip_to_struct_end()
        finally:
            self.depth -= 1
        return value

    def read_vector(self, kind, tag, required, default=None):
        if not self._present(tag, required):
            return default if default is not None else []
        t, _ = self.read_head()
        if t != LIST:
            raise self._mismatch('vector', tag, t)
        count = self._count(tag, t)
        self._nest()
        try:
            return [read_value(self, kind, 0, True) for _ in range(count)]
        finally:
            self.depth -= 1


# ---------------------------------------------------------------------------------------------
# Records. Each: list of (tag, member name, kind, required). Request records, which are only sent,
# read every field as optional.

R, O = True, False


def _strs(first_tag, names, required):
    return [(first_tag + i, n, 'str', required) for i, n in enumerate(names)]


RECORDS = {
    'TUrlInfo': [(0, 'url', 'str', R), (1, 'size', 'i32', O), (2, 'md5', 'str', O)],
    'InstalledAppInfo': [(0, 'pkgName', 'str', R), (1, 'ver', 'str', R)],
    'DeviceId': [(0, 'vendorId', 'str', R), (1, 'productId', 'str', R)],
    'PhoneDeviceInfo': [(0, 'brand', 'str', O), (1, 'model', 'str', O), (2, 'screenRes', 'str', O),
                        (3, 'platform', 'i16', O), (4, 'osVersion', 'str', O)],
    # Request bodies (PC to phone).
    'TBodyTextPCReq': [(0, 'text', 'str', O)],
    'TBodyInstallFinPCReq': [(0, 'text', 'str', O), (1, 'value', 'i32', O), (2, 'value2', 'i64', O)],
    'TBodyInstalledAppPCReq': [],
    'TBodyHallInfo2PCReq': [],
    # Reply and notice bodies (phone to PC).
    'TBodyHallRunInfoPCRsp': [(0, 'runInfo', 'i32', R), (1, 'runFlag', 'bool', R)],
    'TBodyStartPCRsp': [
        (0, 'number0', 'i32', R), (1, 'number1', 'i32', R), (2, 'number2', 'i32', R), (3, 'text3', 'str', R),
        (4, 'number4', 'i32', R), (5, 'text5', 'str', R), (6, 'text6', 'str', R), (7, 'text7', 'str', O),
        (8, 'text8', 'str', O), (9, 'number9', 'i32', O), (10, 'text10', 'str', O), (11, 'text11', 'str', O),
        (12, 'text12', 'str', O), (13, 'number13', 'i32', O), (14, 'number14', 'i32', O),
        (15, 'number15', 'i32', O)],
    'TGameInfo': [
        (0, 'gameId', 'i64', R), (1, 'secondId', 'i64', R), (2, 'number2', 'i32', R), (3, 'gameName', 'str', R),
        (4, 'number4', 'i16', R), (5, 'number5', 'i16', R), (6, 'number6', 'i32', R), (7, 'number7', 'i32', R),
        (8, 'number8', 'i32', R), (9, 'text9', 'str', R), (10, 'number10', 'i32', R), (11, 'text11', 'str', R),
        (12, 'text12', 'str', R), (13, 'pkgName', 'str', R), (14, 'state', 'i16', R), (15, 'text15', 'str', R),
        (16, 'text16', 'str', O), (17, 'text17', 'str', O), (18, 'number18', 'i32', O), (19, 'text19', 'str', O),
        (20, 'text20', 'str', O), (21, 'number21', 'i32', O), (22, 'number22', 'i32', O),
        (23, 'number23', 'i32', O), (24, 'number24', 'i16', O), (25, 'number25', 'i32', O),
        (26, 'number26', 'i32', O), (27, 'text27', 'str', O), (28, 'urlInfo', ('struct', 'TUrlInfo'), O),
        (29, 'text29', 'str', O), (30, 'text30', 'str', O)],
    'TBodyGameListPCRsp': [(0, 'games', ('list', ('struct', 'TGameInfo')), R)],
    'TBodyDownloadAppInfoPCRsp': [
        (0, 'gameId', 'i32', R), (1, 'deviceId', ('struct', 'DeviceId'), R),
        (2, 'device', ('struct', 'PhoneDeviceInfo'), R), (3, 'channel', 'str', O), (4, 'hallVersion', 'i32', O)],
    'TBodyDownloadAppInfoPCRspAlt': [
        (0, 'gameId', 'i32', R), (1, 'deviceId', ('struct', 'DeviceId'), R),
        (2, 'device', ('struct', 'PhoneDeviceInfo'), R), (3, 'channel', 'str', O), (4, 'hallVersion', 'str', O)],
    'TBodyInstalledAppPCRsp': [(0, 'apps', ('list', ('struct', 'InstalledAppInfo')), R)],
    'TBodyHallInfo2PCRsp': [(0, 'device', ('struct', 'PhoneDeviceInfo'), R), (1, 'firstText', 'str', O),
                            (2, 'secondText', 'str', O), (3, 'number', 'i32', O)],
    'TGameBrief': [(0, 'gameId', 'i64', R), (1, 'gameName', 'str', R), (2, 'number', 'i32', O),
                   (3, 'pkgName', 'str', O)],
    # The phone envelope and its body-type entries.
    'TBodyType': [(0, 'type', 'i16', R), (1, 'version', 'i16', R)],
    'TPhonePacket': [(0, 'reserved0', 'i32', R), (1, 'reserved1', 'i32', R), (2, 'requestId', 'i32', R),
                     (3, 'reserved3', 'i32', R), (4, 'bodyTypes', ('list', ('struct', 'TBodyType')), R),
                     (5, 'bodies', ('list', 'bytes'), R), (6, 'reserved6', 'i32', O)],
    # Wi-Fi link (discovery, link and hall information; install, file and uninstall).
    'WifiPcAddress': [(0, 'address', 'str', O), (1, 'port', 'i32', O)],
    'WifiDiscoveryBody': [(0, 'verifyCode', 'str', O), (1, 'addresses', ('list', ('struct', 'WifiPcAddress')), O)],
    'WifiConnectReply': [(0, 'verifyCode', 'str', R), (1, 'text1', 'str', R)],
    'WifiCodeBody': [(0, 'verifyCode', 'str', R)],
    'WifiStorage': [(0, 'phoneFree', 'i64', O), (1, 'cardFree', 'i64', O), (2, 'value2', 'i64', O)],
    'WifiHallAppInfo': [(0, 'gameId', 'i32', R), (1, 'deviceId', ('struct', 'DeviceId'), R),
                        (2, 'device', ('struct', 'PhoneDeviceInfo'), R), (3, 'channel', 'str', O),
                        (4, 'hallVersion', 'str', O), (5, 'storage', ('struct', 'WifiStorage'), O)],
    'WifiGameEntry': [(0, 'gameId', 'i64', R), (1, 'pkgName', 'str', R), (2, 'number2', 'i32', R),
                      (3, 'number3', 'i32', R), (4, 'gameName', 'str', R)],
    'WifiHallInfoRsp': [(0, 'verifyCode', 'str', R), (1, 'runInfo', ('struct', 'TBodyHallRunInfoPCRsp'), R),
                        (2, 'appInfo', ('struct', 'WifiHallAppInfo'), R),
                        (3, 'games', ('list', ('struct', 'WifiGameEntry')), R)],
    'WifiInstallRequest': [(0, 'fileName', 'str', O), (1, 'gameId', 'i64', O), (2, 'fileLength', 'i64', O),
                           (3, 'installType', 'i8', O), (4, 'pkgName', 'str', O), (5, 'serverId', 'i32', O),
                           (6, 'version', 'i32', O), (7, 'text7', 'str', O)],
    'WifiInstallReply': [(0, 'text', 'str', R), (1, 'gameId', 'i64', R), (2, 'status', 'i32', R)],
    'WifiSendFileRequest': [(0, 'fileName', 'str', R), (1, 'value1', 'i64', R)],
    'WifiInstallResult': [(0, 'text', 'str', R), (1, 'gameId', 'i64', R), (2, 'result', 'i32', R),
                          (3, 'status', 'i32', O), (4, 'pkgName', 'str', O), (5, 'gameName', 'str', O)],
    'WifiGameRef': [(0, 'text', 'str', O), (1, 'gameId', 'i64', O)],
    'WifiUninstallResult': [(0, 'pkgName', 'str', R), (1, 'result', 'i32', R), (2, 'value2', 'i32', O)],
    # Check-install request (sent by the PC).
    'HallDeviceInfo': _strs(0, ['model', 'osVersion', 'text2', 'text3', 'text4', 'text5', 'text6'], O),
    'HallClientInfo': [
        (0, 'firstClientNumber', 'i16', O), (1, 'secondClientNumber', 'i16', O), (2, 'identifier', 'str', O),
        (3, 'number3', 'i64', O), (4, 'text4', 'str', O), (5, 'screenRes', 'str', O), (6, 'number6', 'i64', O),
        (7, 'clientName', 'str', O), (8, 'text8', 'str', O), (9, 'text9', 'str', O),
        (10, 'devices', ('list', ('struct', 'HallDeviceInfo')), O)],
    'HallReqHead': [(0, 'command', 'u16', O), (1, 'time', 'i32', O), (2, 'number2', 'u16', O),
                    (3, 'bytes3', 'bytes', O), (4, 'bytes4', 'bytes', O), (5, 'number5', 'u32as64', O),
                    (6, 'number6', 'i32', O)],
    'HallRequest': [(0, 'head', ('struct', 'HallReqHead'), O), (1, 'body', 'bytes', O)],
    'HallPacket': [(0, 'clientInfo', ('struct', 'HallClientInfo'), O), (1, 'request', ('struct', 'HallRequest'), O)],
    'CheckInstallBody': [(0, 'apps', ('list', ('struct', 'InstalledAppInfo')), O)],
    # Check-install reply (sent by the server).
    'HallRspResult': [(0, 'code', 'i16', R)],
    'HallRspHead': [(0, 'command', 'i16', R), (1, 'number1', 'i32', R), (2, 'text2', 'str', O),
                    (3, 'number3', 'i32', O), (4, 'number4', 'i32', O), (5, 'number5', 'u32as64', O)],
    'HallResponse': [(0, 'head', ('struct', 'HallRspHead'), R), (1, 'body', 'bytes', R)],
    'HallRspPacket': [(0, 'result', ('struct', 'HallRspResult'), R), (1, 'response', ('struct', 'HallResponse'), R)],
    'HallGameInfo': [
        (0, 'gameId', 'i64', R), (1, 'number1', 'i64', R), (2, 'number2', 'i32', R), (3, 'gameName', 'str', R),
        (4, 'number4', 'i32', R), (5, 'text5', 'str', R), (6, 'number6', 'i32', R),
        (7, 'urlInfo', ('struct', 'TUrlInfo'), R), (8, 'text8', 'str', R), (9, 'pkgName', 'str', R),
        (10, 'updateType', 'i16', R), (11, 'text11', 'str', O), (12, 'text12', 'str', O),
        (13, 'number13', 'i32', O), (14, 'number14', 'i16', O), (15, 'number15', 'i32', O),
        (16, 'number16', 'i32', O), (17, 'number17', 'i32', O), (18, 'text18', 'str', O),
        (19, 'urlInfo2', ('struct', 'TUrlInfo'), O), (20, 'text20', 'str', O), (21, 'text21', 'str', O),
        (22, 'text22', 'str', O), (23, 'number23', 'i32', O), (24, 'number24', 'i32', O),
        (25, 'number25', 'i32', O), (26, 'text26', 'str', O), (27, 'text27', 'str', O)],
    'HallGameList': [(0, 'games', ('list', ('struct', 'HallGameInfo')), R), (1, 'text1', 'str', O),
                     (2, 'text2', 'str', O)],
    # Saved-account file "dlc".
    'SavedAccount': [(0, 'accountNumber', 'i64', R), (1, 'text', 'str', R), (2, 'flag', 'i8', R),
                     (3, 'data', 'bytes', R)],
    'SavedAccountList': [(0, 'flag', 'i8', R), (1, 'accounts', ('list', ('struct', 'SavedAccount')), R)],
}

UPDATE_TYPE_NAMES = {1: 'UPDATETYPE_DELETE', 2: 'UPDATETYPE_UPDATE', 3: 'UPDATETYPE_CLOSE',
                     4: 'UPDATETYPE_GREY', 5: 'UPDATETYPE_MAINTAIN'}


def default_value(kind):
    if kind in ('str', 'bytes'):
        return b''
    if kind == 'bool':
        return False
    if isinstance(kind, tuple):
        return new_record(kind[1]) if kind[0] == 'struct' else []
    return 0


def new_record(name):
    return {fname: default_value(kind) for _, fname, kind, _ in RECORDS[name]}


def write_value(w, kind, v, tag):
    if kind == 'i8':
        w.char(v, tag)
    elif kind == 'bool':
        w.char(1 if v else 0, tag)
    elif kind == 'i16':
        w.short(v, tag)
    elif kind == 'u16':
        w.short(_s16(v), tag)
    elif kind == 'i32':
        w.int32(v, tag)
    elif kind == 'u32as64':
        w.int64(v & 0xFFFFFFFF, tag)
    elif kind == 'i64':
        w.int64(v, tag)
    elif kind == 'str':
        w.string(v, tag)
    elif kind == 'bytes':
        w.bytes_(v, tag)
    elif kind[0] == 'struct':
        w.head(STRUCT_BEGIN, tag)
        encode_fields(kind[1], v, w)
        w.head(STRUCT_END, 0)
    elif kind[0] == 'list':
        w.head(LIST, tag)
        w.int32(len(v), 0)
        for e in v:
            write_value(w, kind[1], e, 0)
    else:
        raise ValueError(kind)


def read_value(r, kind, tag, required, default=None):
    if default is None:
        default = default_value(kind)
    if kind == 'i8':
        return r.read_char(tag, required, default)
    if kind == 'bool':
        return r.read_bool(tag, required, default)
    if kind == 'i16':
        return r.read_short(tag, required, default)
    if kind == 'u16':
        return r.read_short(tag, required, _s16(default)) & 0xFFFF
    if kind == 'i32':
        return r.read_int32(tag, required, default)
    if kind == 'u32as64':
        return r.read_int64(tag, required, default) & 0xFFFFFFFF
    if kind == 'i64':
        return r.read_int64(tag, required, default)
    if kind == 'str':
        return r.read_string(tag, required, default)
    if kind == 'bytes':
        return r.read_bytes(tag, required, default)
    if kind[0] == 'struct':
        return r.read_struct(kind[1], tag, required, default)
    if kind[0] == 'list':
        return r.read_vector(kind[1], tag, required, default)
    raise ValueError(kind)


def encode_fields(name, value, w):
    for tag, fname, kind, _ in RECORDS[name]:
        write_value(w, kind, value[fname], tag)


def decode_fields(name, r):
    value = new_record(name)
    for tag, fname, kind, required in RECORDS[name]:
        value[fname] = read_value(r, kind, tag, required)
    return value


def encode(name, value):
    """The record as a bare field sequence."""
    w = Writer()
    encode_fields(name, value, w)
    return w.getvalue()


def decode(name, data):
    """A record from a bare field sequence."""
    return decode_fields(name, Reader(data))


def encode_struct(name, value, tag=0):
    """The record as one structure field (how bodies 2, 9 and 10 carry theirs)."""
    w = Writer()
    write_value(w, ('struct', name), value, tag)
    return w.getvalue()


def decode_struct(name, data, tag=0):
    return Reader(data).read_struct(name, tag, True)


# ---------------------------------------------------------------------------------------------
# Phone frames: a u16 big-endian length that counts itself, then a bare TPhonePacket.

MAX_FRAME = 32767


def encode_phone_frame(body_type, body, request_id=1):
    packet = new_record('TPhonePacket')
    packet['requestId'] = request_id
    packet['bodyTypes'] = [{'type': body_type, 'version': 1}]
    packet['bodies'] = [body]
    envelope = encode('TPhonePacket', packet)
    if len(envelope) + 2 > MAX_FRAME:
        raise ValueError('frame too long')
    return _struct.pack('>H', len(envelope) + 2) + envelope


def split_phone_frames(stream):
    """(list of envelopes, bytes consumed); a trailing partial frame is left over."""
    envelopes, pos = [], 0
    while len(stream) - pos > 2:
        n = _struct.unpack('>h', stream[pos:pos + 2])[0]
        if n < 2 or n > len(stream) - pos:
            break
        envelopes.append(stream[pos + 2:pos + n])
        pos += n
    return envelopes, pos
