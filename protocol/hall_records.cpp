/*
 * Gives each record of the game-hall exchange and of the saved-account file its wire layout. One
 * static table per record ties a member to its tag and says whether that tag is required, and
 * encode and decode both walk the same table, so the two directions cannot drift apart. Data
 * travels in two layers: a command's own fields are encoded first and carried as plain bytes in
 * HallRequest::body inside a HallPacket. A reply is unpacked the other way round, HallRspPacket
 * first and then the bytes in its response body. The tables are constant, so records share no
 * changing state here.
 */
#include "protocol/hall_records.h"

#include "protocol/yvo_fields.h"

using ramo::kOptional;
using ramo::kRequired;
using ramo::YvoField;
using ramo::yvoField;

// The request records are only sent; their fields are read as optional should a peer decode them.

static const YvoField<HallDeviceInfo> kHallDeviceInfoFields[] = {
    yvoField<&HallDeviceInfo::model>(0, kOptional),
    yvoField<&HallDeviceInfo::osVersion>(1, kOptional),
    yvoField<&HallDeviceInfo::text2>(2, kOptional),
    yvoField<&HallDeviceInfo::text3>(3, kOptional),
    yvoField<&HallDeviceInfo::text4>(4, kOptional),
    yvoField<&HallDeviceInfo::text5>(5, kOptional),
    yvoField<&HallDeviceInfo::text6>(6, kOptional),
};
// The table is passed without a count or an end marker, so its length has to come from the array
// type; it must stay a real array, not a pointer. Only tags identify fields on the wire: renaming
// a member is harmless, renumbering one is not.
void HallDeviceInfo::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kHallDeviceInfoFields); }
void HallDeviceInfo::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kHallDeviceInfoFields); }

// Tag 10 holds a list of records that number their own fields from 0 again. The model at tag 0
// inside a device therefore does not clash with firstClientNumber at tag 0 here.
static const YvoField<HallClientInfo> kHallClientInfoFields[] = {
    yvoField<&HallClientInfo::firstClientNumber>(0, kOptional),
    yvoField<&HallClientInfo::secondClientNumber>(1, kOptional),
    yvoField<&HallClientInfo::identifier>(2, kOptional),
    yvoField<&HallClientInfo::number3>(3, kOptional),
    yvoField<&HallClientInfo::text4>(4, kOptional),
    yvoField<&HallClientInfo::screenRes>(5, kOptional),
    yvoField<&HallClientInfo::number6>(6, kOptional),
    yvoField<&HallClientInfo::clientName>(7, kOptional),
    yvoField<&HallClientInfo::text8>(8, kOptional),
    yvoField<&HallClientInfo::text9>(9, kOptional),
    yvoField<&HallClientInfo::devices>(10, kOptional),
};
void HallClientInfo::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kHallClientInfoFields); }
void HallClientInfo::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kHallClientInfoFields); }

// The unsigned members need care with their wire types. A command of 0x9000 goes out as the Int16
// -28672, while number5 at 0xFFFFFFFF goes out as 4294967295 and not as -1.
static const YvoField<HallReqHead> kHallReqHeadFields[] = {
    yvoField<&HallReqHead::command>(0, kOptional),
    yvoField<&HallReqHead::time>(1, kOptional),
    yvoField<&HallReqHead::number2>(2, kOptional),
    yvoField<&HallReqHead::bytes3>(3, kOptional),
    yvoField<&HallReqHead::bytes4>(4, kOptional),
    yvoField<&HallReqHead::number5>(5, kOptional),
    yvoField<&HallReqHead::number6>(6, kOptional),
};
void HallReqHead::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kHallReqHeadFields); }
void HallReqHead::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kHallReqHeadFields); }

// The body is opaque at this level: nothing here checks that it matches head.command. The caller
// has to fill both consistently, with the body already encoded, before the request is encoded.
static const YvoField<HallRequest> kHallRequestFields[] = {
    yvoField<&HallRequest::head>(0, kOptional),
    yvoField<&HallRequest::body>(1, kOptional),
};
void HallRequest::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kHallRequestFields); }
void HallRequest::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kHallRequestFields); }

static const YvoField<HallPacket> kHallPacketFields[] = {
    yvoField<&HallPacket::clientInfo>(0, kOptional),
    yvoField<&HallPacket::request>(1, kOptional),
};
void HallPacket::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kHallPacketFields); }
void HallPacket::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kHallPacketFields); }

// Builds the bytes meant for HallRequest::body. The list has no record type or table of its own,
// so the tag is given directly in the call below and must be kept in step with the server by hand.
ramo::YvoBytes EncodeCheckInstallBody(const std::vector<InstalledAppInfo>& installedApps) {
  ramo::YvoWriter writer;
  writer.writeVector(installedApps, 0);
  return writer.getBytes();
}

// ---- Reply side ----

static const YvoField<HallRspResult> kHallRspResultFields[] = {
    yvoField<&HallRspResult::code>(0, kRequired),
};
void HallRspResult::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kHallRspResultFields); }
// The code starts at 0, so a record whose decode stopped before this field looks the same as one
// that really carried 0. Rely on it only after the decode has succeeded.
void HallRspResult::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kHallRspResultFields); }

// Here command is signed, while HallReqHead::command is unsigned. A command of 0x9000 comes back
// as -28672 and compares unequal to 36864 unless one side is cast. In number5, a wire value of
// 0x100000005 is kept as 5.
static const YvoField<HallRspHead> kHallRspHeadFields[] = {
    yvoField<&HallRspHead::command>(0, kRequired),
    yvoField<&HallRspHead::number1>(1, kRequired),
    yvoField<&HallRspHead::text2>(2, kOptional),
    yvoField<&HallRspHead::number3>(3, kOptional),
    yvoField<&HallRspHead::number4>(4, kOptional),
    yvoField<&HallRspHead::number5>(5, kOptional),
};
void HallRspHead::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kHallRspHeadFields); }
void HallRspHead::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kHallRspHeadFields); }

// The body stays undecoded bytes, so decoding the packet says nothing about whether the command's
// reply is readable. For check-install a second decode, into HallGameList, is needed and can fail
// separately.
static const YvoField<HallResponse> kHallResponseFields[] = {
    yvoField<&HallResponse::head>(0, kRequired),
    yvoField<&HallResponse::body>(1, kRequired),
};
void HallResponse::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kHallResponseFields); }
void HallResponse::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kHallResponseFields); }

// The response is required whatever result.code holds; a reply with only a result does not satisfy
// this table.
static const YvoField<HallRspPacket> kHallRspPacketFields[] = {
    yvoField<&HallRspPacket::result>(0, kRequired),
    yvoField<&HallRspPacket::response>(1, kRequired),
};
void HallRspPacket::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kHallRspPacketFields); }
void HallRspPacket::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kHallRspPacketFields); }

// A field added later belongs at tag 28 and should be optional, since replies from a server that
// does not send it would otherwise lack a required tag. The two TUrlInfo members differ in this
// respect: tag 7 must be present, tag 19 may be absent.
static const YvoField<HallGameInfo> kHallGameInfoFields[] = {
    yvoField<&HallGameInfo::gameId>(0, kRequired),
    yvoField<&HallGameInfo::number1>(1, kRequired),
    yvoField<&HallGameInfo::number2>(2, kRequired),
    yvoField<&HallGameInfo::gameName>(3, kRequired),
    yvoField<&HallGameInfo::number4>(4, kRequired),
    yvoField<&HallGameInfo::text5>(5, kRequired),
    yvoField<&HallGameInfo::number6>(6, kRequired),
    yvoField<&HallGameInfo::urlInfo>(7, kRequired),
    yvoField<&HallGameInfo::text8>(8, kRequired),
    yvoField<&HallGameInfo::pkgName>(9, kRequired),
    yvoField<&HallGameInfo::updateType>(10, kRequired),
    yvoField<&HallGameInfo::text11>(11, kOptional),
    yvoField<&HallGameInfo::text12>(12, kOptional),
    yvoField<&HallGameInfo::number13>(13, kOptional),
    yvoField<&HallGameInfo::number14>(14, kOptional),
    yvoField<&HallGameInfo::number15>(15, kOptional),
    yvoField<&HallGameInfo::number16>(16, kOptional),
    yvoField<&HallGameInfo::number17>(17, kOptional),
    yvoField<&HallGameInfo::text18>(18, kOptional),
    yvoField<&HallGameInfo::urlInfo2>(19, kOptional),
    yvoField<&HallGameInfo::text20>(20, kOptional),
    yvoField<&HallGameInfo::text21>(21, kOptional),
    yvoField<&HallGameInfo::text22>(22, kOptional),
    yvoField<&HallGameInfo::number23>(23, kOptional),
    yvoField<&HallGameInfo::number24>(24, kOptional),
    yvoField<&HallGameInfo::number25>(25, kOptional),
    yvoField<&HallGameInfo::text26>(26, kOptional),
    yvoField<&HallGameInfo::text27>(27, kOptional),
};
void HallGameInfo::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kHallGameInfoFields); }
void HallGameInfo::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kHallGameInfoFields); }

// The elements of games are HallGameInfo records, so the required tags of that table apply to each
// game in the list.
static const YvoField<HallGameList> kHallGameListFields[] = {
    yvoField<&HallGameList::games>(0, kRequired),
    yvoField<&HallGameList::text1>(1, kOptional),
    yvoField<&HallGameList::text2>(2, kOptional),
};
void HallGameList::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kHallGameListFields); }
void HallGameList::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kHallGameListFields); }

// Takes the raw int16_t from HallGameInfo::updateType instead of the enum, because the server may
// send a number outside it. The value 2 gives "UPDATETYPE_UPDATE"; 6 gives "", as does 0, the
// member's initial value. The result is a string literal, never null, and must not be freed.
const char* HallUpdateTypeName(int16_t updateType) {
  switch (updateType) {
    case UPDATETYPE_DELETE:
      return "UPDATETYPE_DELETE";
    case UPDATETYPE_UPDATE:
      return "UPDATETYPE_UPDATE";
    case UPDATETYPE_CLOSE:
      return "UPDATETYPE_CLOSE";
    case UPDATETYPE_GREY:
      return "UPDATETYPE_GREY";
    case UPDATETYPE_MAINTAIN:
      return "UPDATETYPE_MAINTAIN";
    default:
      return "";
  }
}

// ---- Saved-account file ----

static const YvoField<SavedAccount> kSavedAccountFields[] = {
    yvoField<&SavedAccount::accountNumber>(0, kRequired),
    yvoField<&SavedAccount::text>(1, kRequired),
    yvoField<&SavedAccount::flag>(2, kRequired),
    yvoField<&SavedAccount::data>(3, kRequired),
};
// This layout lives on in files already written. Changing a tag or type here, or adding a required
// field, would make the new table disagree with existing files.
void SavedAccount::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kSavedAccountFields); }
void SavedAccount::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kSavedAccountFields); }

// The flag at tag 0 belongs to the whole list and is separate from the flag each account carries
// at its own tag 2.
static const YvoField<SavedAccountList> kSavedAccountListFields[] = {
    yvoField<&SavedAccountList::flag>(0, kRequired),
    yvoField<&SavedAccountList::accounts>(1, kRequired),
};
void SavedAccountList::encode(ramo::YvoWriter& w) const {
  ramo::yvoEncodeFields(w, *this, kSavedAccountListFields);
}
void SavedAccountList::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kSavedAccountListFields); }
