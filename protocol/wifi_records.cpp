/*
 * Maps the Wi-Fi message records to and from the tagged encoding. Each record has one table that
 * pairs its members with a tag number and a required or optional mark. Its encode and decode hand
 * that same table to the shared field helpers, so the two directions cannot drift apart. The other
 * side knows a field by its tag: renaming a member changes nothing there, while renumbering one
 * does.
 */
#include "protocol/wifi_records.h"

#include "protocol/yvo_fields.h"

using ramo::kOptional;
using ramo::kRequired;
using ramo::YvoField;
using ramo::yvoField;

// No count is passed along with a table and no row marks its end, so the length comes from the
// array itself and a new row needs no other edit here. The table has to stand above the two
// methods that name it.
static const YvoField<WifiPcAddress> kPcAddressFields[] = {
    yvoField<&WifiPcAddress::address>(0, kOptional),
    yvoField<&WifiPcAddress::port>(1, kOptional),
};
void WifiPcAddress::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kPcAddressFields); }
void WifiPcAddress::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kPcAddressFields); }

// verifyCode is optional here, but required under the same tag 0 in WifiConnectReply, WifiCodeBody
// and WifiHallInfoRsp, so a mark cannot be assumed from another table.
static const YvoField<WifiDiscoveryBody> kDiscoveryBodyFields[] = {
    yvoField<&WifiDiscoveryBody::verifyCode>(0, kOptional),
    yvoField<&WifiDiscoveryBody::addresses>(1, kOptional),
};
void WifiDiscoveryBody::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kDiscoveryBodyFields); }
void WifiDiscoveryBody::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kDiscoveryBodyFields); }

// text1 carries the number of its tag, as value2, number3 and text7 do in other tables;
// renumbering such a row would make its name misleading.
static const YvoField<WifiConnectReply> kConnectReplyFields[] = {
    yvoField<&WifiConnectReply::verifyCode>(0, kRequired),
    yvoField<&WifiConnectReply::text1>(1, kRequired),
};
void WifiConnectReply::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kConnectReplyFields); }
void WifiConnectReply::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kConnectReplyFields); }

static const YvoField<WifiCodeBody> kCodeBodyFields[] = {
    yvoField<&WifiCodeBody::verifyCode>(0, kRequired),
};
void WifiCodeBody::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kCodeBodyFields); }
void WifiCodeBody::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kCodeBodyFields); }

static const YvoField<WifiStorage> kStorageFields[] = {
    yvoField<&WifiStorage::phoneFree>(0, kOptional),
    yvoField<&WifiStorage::cardFree>(1, kOptional),
    yvoField<&WifiStorage::value2>(2, kOptional),
};
void WifiStorage::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kStorageFields); }
void WifiStorage::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kStorageFields); }

// The rows split at tag 3: 0 to 2 are required, 3 to 5 are optional. A new row with tag 6 would
// leave the existing numbers alone.
static const YvoField<WifiHallAppInfo> kHallAppInfoFields[] = {
    yvoField<&WifiHallAppInfo::gameId>(0, kRequired),
    yvoField<&WifiHallAppInfo::deviceId>(1, kRequired),
    yvoField<&WifiHallAppInfo::device>(2, kRequired),
    yvoField<&WifiHallAppInfo::channel>(3, kOptional),
    yvoField<&WifiHallAppInfo::hallVersion>(4, kOptional),
    yvoField<&WifiHallAppInfo::storage>(5, kOptional),
};
void WifiHallAppInfo::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kHallAppInfoFields); }
void WifiHallAppInfo::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kHallAppInfoFields); }

// gameId has tag 0 here but tag 1 in WifiInstallRequest and WifiGameRef, and pkgName has tag 1
// here but tag 4 in WifiInstallRequest. A tag has meaning only inside its own record.
static const YvoField<WifiGameEntry> kGameEntryFields[] = {
    yvoField<&WifiGameEntry::gameId>(0, kRequired),
    yvoField<&WifiGameEntry::pkgName>(1, kRequired),
    yvoField<&WifiGameEntry::number2>(2, kRequired),
    yvoField<&WifiGameEntry::number3>(3, kRequired),
    yvoField<&WifiGameEntry::gameName>(4, kRequired),
};
void WifiGameEntry::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kGameEntryFields); }
void WifiGameEntry::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kGameEntryFields); }

static const YvoField<WifiHallInfoRsp> kHallInfoRspFields[] = {
    yvoField<&WifiHallInfoRsp::verifyCode>(0, kRequired),
    yvoField<&WifiHallInfoRsp::runInfo>(1, kRequired),
    yvoField<&WifiHallInfoRsp::appInfo>(2, kRequired),
    yvoField<&WifiHallInfoRsp::games>(3, kRequired),
};
void WifiHallInfoRsp::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kHallInfoRspFields); }
void WifiHallInfoRsp::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kHallInfoRspFields); }

// All the rows are optional, fileName and gameId included, so a request that decodes is no proof
// that either was sent.
static const YvoField<WifiInstallRequest> kInstallRequestFields[] = {
    yvoField<&WifiInstallRequest::fileName>(0, kOptional),
    yvoField<&WifiInstallRequest::gameId>(1, kOptional),
    yvoField<&WifiInstallRequest::fileLength>(2, kOptional),
    yvoField<&WifiInstallRequest::installType>(3, kOptional),
    yvoField<&WifiInstallRequest::pkgName>(4, kOptional),
    yvoField<&WifiInstallRequest::serverId>(5, kOptional),
    yvoField<&WifiInstallRequest::version>(6, kOptional),
    yvoField<&WifiInstallRequest::text7>(7, kOptional),
};
void WifiInstallRequest::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kInstallRequestFields); }
void WifiInstallRequest::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kInstallRequestFields); }

static const YvoField<WifiInstallReply> kInstallReplyFields[] = {
    yvoField<&WifiInstallReply::text>(0, kRequired),
    yvoField<&WifiInstallReply::gameId>(1, kRequired),
    yvoField<&WifiInstallReply::status>(2, kRequired),
};
void WifiInstallReply::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kInstallReplyFields); }
void WifiInstallReply::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kInstallReplyFields); }

// fileName is required here, while under the same tag 0 in WifiInstallRequest it is optional.
static const YvoField<WifiSendFileRequest> kSendFileRequestFields[] = {
    yvoField<&WifiSendFileRequest::fileName>(0, kRequired),
    yvoField<&WifiSendFileRequest::value1>(1, kRequired),
};
void WifiSendFileRequest::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kSendFileRequestFields); }
void WifiSendFileRequest::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kSendFileRequestFields); }

// Starts with text and gameId like WifiInstallReply, but tag 2 is result here and status there;
// status moves to tag 3 and becomes optional. The two tables are therefore not interchangeable,
// although their first rows agree.
static const YvoField<WifiInstallResult> kInstallResultFields[] = {
    yvoField<&WifiInstallResult::text>(0, kRequired),
    yvoField<&WifiInstallResult::gameId>(1, kRequired),
    yvoField<&WifiInstallResult::result>(2, kRequired),
    yvoField<&WifiInstallResult::status>(3, kOptional),
    yvoField<&WifiInstallResult::pkgName>(4, kOptional),
    yvoField<&WifiInstallResult::gameName>(5, kOptional),
};
void WifiInstallResult::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kInstallResultFields); }
void WifiInstallResult::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kInstallResultFields); }

// The same two leading rows as WifiInstallReply and WifiInstallResult, but here both are optional.
static const YvoField<WifiGameRef> kGameRefFields[] = {
    yvoField<&WifiGameRef::text>(0, kOptional),
    yvoField<&WifiGameRef::gameId>(1, kOptional),
};
void WifiGameRef::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kGameRefFields); }
void WifiGameRef::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kGameRefFields); }

// Unlike WifiInstallResult, this record has no gameId row: pkgName, optional at tag 4 there, is
// required at tag 0 here, and result moves from tag 2 to tag 1.
static const YvoField<WifiUninstallResult> kUninstallResultFields[] = {
    yvoField<&WifiUninstallResult::pkgName>(0, kRequired),
    yvoField<&WifiUninstallResult::result>(1, kRequired),
    yvoField<&WifiUninstallResult::value2>(2, kOptional),
};
void WifiUninstallResult::encode(ramo::YvoWriter& w) const { ramo::yvoEncodeFields(w, *this, kUninstallResultFields); }
void WifiUninstallResult::decode(ramo::YvoReader& r) { ramo::yvoDecodeFields(r, *this, kUninstallResultFields); }
