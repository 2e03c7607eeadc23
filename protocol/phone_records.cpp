/*
 * Maps the phone protocol's records to their wire form. Each record has one static table whose
 * rows bind a member to its tag and mark it required or optional, and encode() and decode() both
 * hand that table to the shared field routines, so the two directions cannot drift apart. Rows
 * stand in ascending tag order, the order in which fields are read. Records nest: the envelope
 * holds body types and raw bodies, and a body may hold lists or smaller records with tables of
 * their own. Changing a tag or a required mark changes what is exchanged with the phone.
 */
#include "protocol/phone_records.h"

#include "protocol/yvo_fields.h"

using ramo::kOptional;
using ramo::kRequired;
using ramo::YvoField;
using ramo::yvoField;

// ---- TUrlInfo ----

static const YvoField<TUrlInfo> kUrlInfoFields[] = {
    yvoField<&TUrlInfo::url>(0, kRequired),
    yvoField<&TUrlInfo::size>(1, kOptional),
    yvoField<&TUrlInfo::md5>(2, kOptional),
};
// Only the address is required. Since decoding starts from a reset record, an entry without tags 1
// and 2 ends with size 0 and an empty md5, and a user cannot tell that from a sender who wrote
// those values.
void TUrlInfo::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kUrlInfoFields); }
void TUrlInfo::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kUrlInfoFields); }

// ---- InstalledAppInfo ----

static const YvoField<InstalledAppInfo> kInstalledAppInfoFields[] = {
    yvoField<&InstalledAppInfo::pkgName>(0, kRequired),
    yvoField<&InstalledAppInfo::ver>(1, kRequired),
};
void InstalledAppInfo::encode(ramo::YvoWriter& w) const {
  ramo::yvoEncodeFields(w, *this, kInstalledAppInfoFields);
}
// Both fields are required, so an app without a known version still needs a version text on the
// wire, even an empty one.
void InstalledAppInfo::decode(ramo::YvoReader& r) {
  ramo::yvoDecodeFields(r, *this, kInstalledAppInfoFields);
}

// ---- DeviceId ----

static const YvoField<DeviceId> kDeviceIdFields[] = {
    yvoField<&DeviceId::vendorId>(0, kRequired),
    yvoField<&DeviceId::productId>(1, kRequired),
};
// The ids travel as texts here, not as numbers, so users that compare them with numeric USB ids
// must convert first.
void DeviceId::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kDeviceIdFields); }
void DeviceId::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kDeviceIdFields); }

// ---- PhoneDeviceInfo ----

static const YvoField<PhoneDeviceInfo> kPhoneDeviceInfoFields[] = {
    yvoField<&PhoneDeviceInfo::brand>(0, kOptional),
    yvoField<&PhoneDeviceInfo::model>(1, kOptional),
    yvoField<&PhoneDeviceInfo::screenRes>(2, kOptional),
    yvoField<&PhoneDeviceInfo::platform>(3, kOptional),
    yvoField<&PhoneDeviceInfo::osVersion>(4, kOptional),
};
void PhoneDeviceInfo::encode(ramo::YvoWriter& w) const {
  ramo::yvoEncodeFields(w, *this, kPhoneDeviceInfoFields);
}
// With every row optional, an empty structure is a valid description; users must be ready for
// empty texts and platform 0.
void PhoneDeviceInfo::decode(ramo::YvoReader& r) {
  ramo::yvoDecodeFields(r, *this, kPhoneDeviceInfoFields);
}

// ---- Request bodies ----

static const YvoField<TBodyTextPCReq> kTextReqFields[] = {
    yvoField<&TBodyTextPCReq::text>(0, kOptional),
};
// The four text requests inherit this method, and the table is typed on the base, so they produce
// identical bytes for the same text. Only the body type in the envelope tells the phone which
// request it is.
void TBodyTextPCReq::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kTextReqFields); }

// Serves body types 5 and 6 alike, as the uninstall report is an alias of this record. A row
// changed for one changes the other.
static const YvoField<TBodyInstallFinPCReq> kInstallFinReqFields[] = {
    yvoField<&TBodyInstallFinPCReq::text>(0, kOptional),
    yvoField<&TBodyInstallFinPCReq::value>(1, kOptional),
    yvoField<&TBodyInstallFinPCReq::value2>(2, kOptional),
};
// There is no decode() to match, because this record only travels from the PC to the phone.
void TBodyInstallFinPCReq::encode(ramo::YvoWriter& w) const {
  ramo::yvoEncodeFields(w, *this, kInstallFinReqFields);
}

// ---- TBodyHallRunInfoPCRsp ----

static const YvoField<TBodyHallRunInfoPCRsp> kHallRunInfoRspFields[] = {
    yvoField<&TBodyHallRunInfoPCRsp::runInfo>(0, kRequired),
    yvoField<&TBodyHallRunInfoPCRsp::runFlag>(1, kRequired),
};
void TBodyHallRunInfoPCRsp::encode(ramo::YvoWriter& w) const {
  ramo::yvoEncodeFields(w, *this, kHallRunInfoRspFields);
}
// Both fields are required, so after a successful decode a runInfo of 0 or a false runFlag was
// really sent and is not a leftover default.
void TBodyHallRunInfoPCRsp::decode(ramo::YvoReader& r) {
  ramo::yvoDecodeFields(r, *this, kHallRunInfoRspFields);
}

// ---- TBodyStartPCRsp ----

static const YvoField<TBodyStartPCRsp> kStartRspFields[] = {
    yvoField<&TBodyStartPCRsp::number0>(0, kRequired),
    yvoField<&TBodyStartPCRsp::number1>(1, kRequired),
    yvoField<&TBodyStartPCRsp::number2>(2, kRequired),
    yvoField<&TBodyStartPCRsp::text3>(3, kRequired),
    yvoField<&TBodyStartPCRsp::number4>(4, kRequired),
    yvoField<&TBodyStartPCRsp::text5>(5, kRequired),
    yvoField<&TBodyStartPCRsp::text6>(6, kRequired),
    yvoField<&TBodyStartPCRsp::text7>(7, kOptional),
    yvoField<&TBodyStartPCRsp::text8>(8, kOptional),
    yvoField<&TBodyStartPCRsp::number9>(9, kOptional),
    yvoField<&TBodyStartPCRsp::text10>(10, kOptional),
    yvoField<&TBodyStartPCRsp::text11>(11, kOptional),
    yvoField<&TBodyStartPCRsp::text12>(12, kOptional),
    yvoField<&TBodyStartPCRsp::number13>(13, kOptional),
    yvoField<&TBodyStartPCRsp::number14>(14, kOptional),
    yvoField<&TBodyStartPCRsp::number15>(15, kOptional),
};
void TBodyStartPCRsp::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kStartRspFields); }
// Reads the inner structure only. The reply body wraps it at tag 0, so the caller has to open that
// field first; reading the body bare with this table would take the wrapper for number0.
void TBodyStartPCRsp::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kStartRspFields); }

// ---- TGameInfo ----

static const YvoField<TGameInfo> kGameInfoFields[] = {
    yvoField<&TGameInfo::gameId>(0, kRequired),
    yvoField<&TGameInfo::secondId>(1, kRequired),
    yvoField<&TGameInfo::number2>(2, kRequired),
    yvoField<&TGameInfo::gameName>(3, kRequired),
    yvoField<&TGameInfo::number4>(4, kRequired),
    yvoField<&TGameInfo::number5>(5, kRequired),
    yvoField<&TGameInfo::number6>(6, kRequired),
    yvoField<&TGameInfo::number7>(7, kRequired),
    yvoField<&TGameInfo::number8>(8, kRequired),
    yvoField<&TGameInfo::text9>(9, kRequired),
    yvoField<&TGameInfo::number10>(10, kRequired),
    yvoField<&TGameInfo::text11>(11, kRequired),
    yvoField<&TGameInfo::text12>(12, kRequired),
    yvoField<&TGameInfo::pkgName>(13, kRequired),
    yvoField<&TGameInfo::state>(14, kRequired),
    yvoField<&TGameInfo::text15>(15, kRequired),
    yvoField<&TGameInfo::text16>(16, kOptional),
    yvoField<&TGameInfo::text17>(17, kOptional),
    yvoField<&TGameInfo::number18>(18, kOptional),
    yvoField<&TGameInfo::text19>(19, kOptional),
    yvoField<&TGameInfo::text20>(20, kOptional),
    yvoField<&TGameInfo::number21>(21, kOptional),
    yvoField<&TGameInfo::number22>(22, kOptional),
    yvoField<&TGameInfo::number23>(23, kOptional),
    yvoField<&TGameInfo::number24>(24, kOptional),
    yvoField<&TGameInfo::number25>(25, kOptional),
    yvoField<&TGameInfo::number26>(26, kOptional),
    yvoField<&TGameInfo::text27>(27, kOptional),
    yvoField<&TGameInfo::urlInfo>(28, kOptional),
    yvoField<&TGameInfo::text29>(29, kOptional),
    yvoField<&TGameInfo::text30>(30, kOptional),
};
// Member names follow the tags, which makes a slipped row easy to spot: text27 is tag 27, then
// urlInfo takes 28 and text29 follows. The rows state no wire type, so a member's C++ type matters
// to the encoding as well as to its users.
void TGameInfo::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kGameInfoFields); }
// A record that stops after tag 15 is complete; tags 16 to 30 then keep their defaults. urlInfo at
// tag 28 is a record in its own right, whose url is required once the structure is present.
void TGameInfo::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kGameInfoFields); }

// ---- TBodyGameListPCRsp ----

static const YvoField<TBodyGameListPCRsp> kGameListRspFields[] = {
    yvoField<&TBodyGameListPCRsp::games>(0, kRequired),
};
void TBodyGameListPCRsp::encode(ramo::YvoWriter& w) const {
  ramo::yvoEncodeFields(w, *this, kGameListRspFields);
}
// The list itself is required, so a phone without games is expected to send an empty list at tag 0
// rather than an empty body.
void TBodyGameListPCRsp::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kGameListRspFields); }

// ---- TBodyDownloadAppInfoPCRsp and its text-version reading ----

static const YvoField<TBodyDownloadAppInfoPCRsp> kDownloadAppInfoRspFields[] = {
    yvoField<&TBodyDownloadAppInfoPCRsp::gameId>(0, kRequired),
    yvoField<&TBodyDownloadAppInfoPCRsp::deviceId>(1, kRequired),
    yvoField<&TBodyDownloadAppInfoPCRsp::device>(2, kRequired),
    yvoField<&TBodyDownloadAppInfoPCRsp::channel>(3, kOptional),
    yvoField<&TBodyDownloadAppInfoPCRsp::hallVersion>(4, kOptional),
};
void TBodyDownloadAppInfoPCRsp::encode(ramo::YvoWriter& w) const {
  ramo::yvoEncodeFields(w, *this, kDownloadAppInfoRspFields);
}
// Reads hallVersion as a number. gameId is 32 bits wide here, while TGameInfo and TGameBrief hold
// 64-bit ids, so take care when ids are compared or stored across these records.
void TBodyDownloadAppInfoPCRsp::decode(ramo::YvoReader& r) {
  ramo::yvoDecodeFields(r, *this, kDownloadAppInfoRspFields);
}

// Same tags and marks as the table above; only the type of the member behind tag 4 differs, a text
// instead of an int32_t. Keep the two tables in step, or the second reading would disagree with
// the first on the fields they share.
static const YvoField<TBodyDownloadAppInfoPCRspAlt> kDownloadAppInfoRspAltFields[] = {
    yvoField<&TBodyDownloadAppInfoPCRspAlt::gameId>(0, kRequired),
    yvoField<&TBodyDownloadAppInfoPCRspAlt::deviceId>(1, kRequired),
    yvoField<&TBodyDownloadAppInfoPCRspAlt::device>(2, kRequired),
    yvoField<&TBodyDownloadAppInfoPCRspAlt::channel>(3, kOptional),
    yvoField<&TBodyDownloadAppInfoPCRspAlt::hallVersion>(4, kOptional),
};
void TBodyDownloadAppInfoPCRspAlt::encode(ramo::YvoWriter& w) const {
  ramo::yvoEncodeFields(w, *this, kDownloadAppInfoRspAltFields);
}
void TBodyDownloadAppInfoPCRspAlt::decode(ramo::YvoReader& r) {
  ramo::yvoDecodeFields(r, *this, kDownloadAppInfoRspAltFields);
}

// ---- TBodyInstalledAppPCRsp ----

static const YvoField<TBodyInstalledAppPCRsp> kInstalledAppRspFields[] = {
    yvoField<&TBodyInstalledAppPCRsp::apps>(0, kRequired),
};
void TBodyInstalledAppPCRsp::encode(ramo::YvoWriter& w) const {
  ramo::yvoEncodeFields(w, *this, kInstalledAppRspFields);
}
// As with the game list, no installed apps means an empty list at tag 0, not an absent field.
void TBodyInstalledAppPCRsp::decode(ramo::YvoReader& r) {
  ramo::yvoDecodeFields(r, *this, kInstalledAppRspFields);
}

// ---- TBodyHallInfo2PCRsp ----

static const YvoField<TBodyHallInfo2PCRsp> kHallInfo2RspFields[] = {
    yvoField<&TBodyHallInfo2PCRsp::device>(0, kRequired),
    yvoField<&TBodyHallInfo2PCRsp::firstText>(1, kOptional),
    yvoField<&TBodyHallInfo2PCRsp::secondText>(2, kOptional),
    yvoField<&TBodyHallInfo2PCRsp::number>(3, kOptional),
};
void TBodyHallInfo2PCRsp::encode(ramo::YvoWriter& w) const {
  ramo::yvoEncodeFields(w, *this, kHallInfo2RspFields);
}
// The device structure must be present although each field inside it is optional, so a successful
// decode does not promise a brand or model.
void TBodyHallInfo2PCRsp::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kHallInfo2RspFields); }

// ---- TGameBrief ----

static const YvoField<TGameBrief> kGameBriefFields[] = {
    yvoField<&TGameBrief::gameId>(0, kRequired),
    yvoField<&TGameBrief::gameName>(1, kRequired),
    yvoField<&TGameBrief::number>(2, kOptional),
    yvoField<&TGameBrief::pkgName>(3, kOptional),
};
void TGameBrief::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kGameBriefFields); }
// These tags are not those of TGameInfo: gameName is 1 here and 3 there, pkgName 3 here and 13
// there. A notice must therefore be copied into a game record member by member, never decoded with
// the other table.
void TGameBrief::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kGameBriefFields); }

// ---- TBodyType and TPhonePacket ----

static const YvoField<TBodyType> kBodyTypeFields[] = {
    yvoField<&TBodyType::type>(0, kRequired),
    yvoField<&TBodyType::version>(1, kRequired),
};
void TBodyType::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kBodyTypeFields); }
// Both numbers are required, so a decoded entry always states its type; a type of 0 was sent as
// such.
void TBodyType::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kBodyTypeFields); }

// Tags 4 and 5 are parallel lists: bodyTypes[1] tells which record bodies[1] holds. They are read
// independently of each other, so code that pairs them has to compare their lengths itself.
static const YvoField<TPhonePacket> kPhonePacketFields[] = {
    yvoField<&TPhonePacket::reserved0>(0, kRequired),
    yvoField<&TPhonePacket::reserved1>(1, kRequired),
    yvoField<&TPhonePacket::requestId>(2, kRequired),
    yvoField<&TPhonePacket::reserved3>(3, kRequired),
    yvoField<&TPhonePacket::bodyTypes>(4, kRequired),
    yvoField<&TPhonePacket::bodies>(5, kRequired),
    yvoField<&TPhonePacket::reserved6>(6, kOptional),
};
// Bodies go in as bytes, so each one has to be encoded before the envelope is.
void TPhonePacket::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kPhonePacketFields); }
// Leaves the bodies undecoded. That lets the envelope be read without knowing the body types; the
// reader then picks a record by type and decodes the matching bytes as a second step.
void TPhonePacket::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kPhonePacketFields); }
