/*
 * Builds request frames for the hall app and turns its replies into the state held by the
 * PhoneDataModel. Outgoing, a request method wraps a codec function in a lambda, and Send runs it
 * and queues the bytes on the owner channel. Incoming, OnReceive walks the envelopes, has each one
 * flattened into replyBuffer_, and Apply picks the reader for its body type. After ReleaseModel
 * replies are still decoded but no longer stored. The owner channel must outlive the model, since
 * releasing it asks the owner for the context.
 */
#include "phone/phone_protocol.h"

#include <cstdlib>

#include "foundation/channel.h"
#include "foundation/context/app_context.h"
#include "foundation/debug_log.h"
#include "foundation/flat_record.h"
#include "foundation/general.h"
#include "foundation/process_values.h"
#include "phone/phone_session_state.h"
#include "protocol/phone_codec.h"
#include "protocol/phone_exports.h"

namespace {

// The flat records are read field by field; a record that runs short keeps what was read and
// its defaults for the rest, and is applied all the same. So every reader below reads until the
// reader throws and reports whether it got to the end.
template <class Read>
bool ReadFlat(PacketReader& reader, Read read) {
  // Only a thrown const char* counts as a short record; an exception of another type passes
  // through to the caller.
  try {
    read(reader);
    return true;
  } catch (const char*) {
    return false;
  }
}

// The reader delivers unsigned values; the cast keeps the bits, so 0xFFFFFFFF becomes -1.
int32_t I32(uint32_t v) { return static_cast<int32_t>(v); }
int16_t I16(uint16_t v) { return static_cast<int16_t>(v); }

// The order and width of the reads are the record's layout, so a field added, dropped or moved
// shifts all that follow. Each assignment comes after its read: when the read throws, the field
// keeps its default instead of taking the previous value left in n.
void ReadStart(PacketReader& r, PhoneStartInfo& s) {
  uint32_t n = 0;
  r.ReadUInt32(n), s.number0 = I32(n);
  r.ReadUInt32(n), s.number1 = I32(n);
  r.ReadUInt32(n), s.number2 = I32(n);
  r.ReadString(s.text3);
  r.ReadUInt32(n), s.number4 = I32(n);
  r.ReadString(s.text5).ReadString(s.text6).ReadString(s.text7).ReadString(s.text8);
  r.ReadUInt32(n), s.number9 = I32(n);
  r.ReadString(s.text10).ReadString(s.text11).ReadString(s.text12);
  r.ReadUInt32(n), s.number13 = I32(n);
  r.ReadUInt32(n), s.number14 = I32(n);
  r.ReadUInt32(n), s.number15 = I32(n);
}

void ReadGame(PacketReader& r, TGameInfo& g) {
  uint64_t w = 0;
  uint32_t n = 0;
  uint16_t h = 0;
  r.ReadUInt64(w), g.gameId = static_cast<int64_t>(w);
  r.ReadUInt64(w), g.secondId = static_cast<int64_t>(w);
  r.ReadUInt32(n), g.number2 = I32(n);
  r.ReadString(g.gameName);
  r.ReadUInt16(h), g.number4 = I16(h);
  r.ReadUInt16(h), g.number5 = I16(h);
  r.ReadUInt32(n), g.number6 = I32(n);
  r.ReadUInt32(n), g.number7 = I32(n);
  r.ReadUInt32(n), g.number8 = I32(n);
  r.ReadString(g.text9);
  r.ReadUInt32(n), g.number10 = I32(n);
  r.ReadString(g.text11).ReadString(g.text12).ReadString(g.pkgName);
  r.ReadUInt16(h), g.state = I16(h);
  r.ReadString(g.text15).ReadString(g.text16).ReadString(g.text17);
  r.ReadUInt32(n), g.number18 = I32(n);
  r.ReadString(g.text19).ReadString(g.text20);
  r.ReadUInt32(n), g.number21 = I32(n);
  r.ReadUInt32(n), g.number22 = I32(n);
  r.ReadUInt32(n), g.number23 = I32(n);
  r.ReadUInt16(h), g.number24 = I16(h);
  r.ReadUInt32(n), g.number25 = I32(n);
  r.ReadUInt32(n), g.number26 = I32(n);
  r.ReadString(g.text27);
  // The urlInfo fields lie inline between text27 and text29, with no length or marker of their
  // own.
  r.ReadString(g.urlInfo.url);
  r.ReadUInt32(n), g.urlInfo.size = I32(n);
  r.ReadString(g.urlInfo.md5);
  r.ReadString(g.text29).ReadString(g.text30);
}

void ReadDownloadAppInfo(PacketReader& r, DownloadAppInfo& d) {
  uint32_t n = 0;
  uint16_t h = 0;
  // The game id takes 32 bits here, against 64 in a game list record.
  r.ReadUInt32(n), d.gameId = I32(n);
  r.ReadString(d.vendorId).ReadString(d.productId);
  r.ReadString(d.device.brand).ReadString(d.device.model).ReadString(d.device.screenRes);
  r.ReadUInt16(h), d.device.platform = I16(h);
  r.ReadString(d.device.osVersion).ReadString(d.channel);
  r.ReadUInt32(n), d.hallVersion = I32(n);
}

}  // namespace

PhoneProtocol::PhoneProtocol(CChannel* owner) : owner_(owner), replyBuffer_(kPhoneReplyBuffer) {
  AppContext* context = owner_ ? owner_->GetContext() : nullptr;
  // Without an owner or context the model gets an empty folder name and is registered nowhere.
  model_.reset(new PhoneDataModel(context ? context->ConfigDir() : std::string()));
  if (context) context->SetPhoneDataModel(model_.get());
}

PhoneProtocol::~PhoneProtocol() { ReleaseModel(); }

// May be called early and again through the destructor; the second call finds no model and
// returns. The pointer comparison leaves a model alone that was registered by someone else in the
// meantime.
void PhoneProtocol::ReleaseModel() {
  if (!model_) return;
  AppContext* context = owner_ ? owner_->GetContext() : nullptr;
  // The context must not keep pointing at a model that is gone.
  if (context && context->GetPhoneDataModel() == model_.get()) context->SetPhoneDataModel(nullptr);
  model_.reset();
}

template <class Encode>
bool PhoneProtocol::Send(uint32_t connId, Encode encode) {
  std::vector<uint8_t> frame(kPhoneRequestBuffer);
  uint32_t length = 0;
  // The encoder may run twice, so it must give the same frame both times. For a frame of 1500
  // bytes the first run fails with length 1500, the buffer grows to that size and the second run
  // fills it. A failure with a length that fits the buffer is final.
  bool built = encode(frame.data(), static_cast<uint32_t>(frame.size()), &length);
  if (!built && length > frame.size()) {
    // A request longer than the buffer (a long text): the codec told the size it needs.
    frame.resize(length);
    built = encode(frame.data(), static_cast<uint32_t>(frame.size()), &length);
  }
  if (!built || length == 0 || !owner_) return false;
  // Only the encoded length is sent, not the whole buffer.
  return owner_->SendData(connId, frame.data(), static_cast<int32_t>(length));
}

bool PhoneProtocol::SendHallRunInfoReq(uint32_t connId, const std::string& text) {
  // Capturing by reference is enough, because Send has finished with the lambda when it returns.
  return Send(connId, [&](uint8_t* out, uint32_t capacity, uint32_t* length) {
    return yvoDll_SendTBodyHallRunInfoPCReq(text.c_str(), out, capacity, length);
  });
}

bool PhoneProtocol::SendStartReq(uint32_t connId, const std::string& text) {
  return Send(connId, [&](uint8_t* out, uint32_t capacity, uint32_t* length) {
    return yvoDll_SendTBodyStartPCReq(text.c_str(), out, capacity, length);
  });
}

bool PhoneProtocol::SendGameListReq(uint32_t connId, const std::string& text) {
  return Send(connId, [&](uint8_t* out, uint32_t capacity, uint32_t* length) {
    return yvoDll_SendTBodyGameListPCReq(text.c_str(), out, capacity, length);
  });
}

bool PhoneProtocol::SendDownloadAppInfoReq(uint32_t connId, const std::string& text) {
  return Send(connId, [&](uint8_t* out, uint32_t capacity, uint32_t* length) {
    return yvoDll_SendTBodyDownloadAppInfoPCReq(text.c_str(), out, capacity, length);
  });
}

bool PhoneProtocol::SendInstallFinReq(uint32_t connId, const std::string& text, int32_t localGameId,
                                      int64_t gameId) {
  return Send(connId, [&](uint8_t* out, uint32_t capacity, uint32_t* length) {
    return yvoDll_SendTBodyInstallFinPCReq(text.c_str(), localGameId, gameId, out, capacity, length);
  });
}

bool PhoneProtocol::SendReportUninstallReq(uint32_t connId, int32_t requestId,
                                           const std::string& text, int64_t gameId) {
  return Send(connId, [&](uint8_t* out, uint32_t capacity, uint32_t* length) {
    // This export takes the game id last, after the length pointer, unlike the install request.
    return yvoDll_SendTBodyReportUninstallPCReq(requestId, text.c_str(), out, capacity, length,
                                                gameId);
  });
}

bool PhoneProtocol::SendInstalledAppReq(uint32_t connId, int32_t requestId, const std::string& text) {
  return Send(connId, [&](uint8_t* out, uint32_t capacity, uint32_t* length) {
    return yvoDll_SendTBodyInstalledAppPCReq(requestId, text.c_str(), out, capacity, length);
  });
}

bool PhoneProtocol::SendHallInfo2Req(uint32_t connId, int32_t requestId, const std::string& text) {
  return Send(connId, [&](uint8_t* out, uint32_t capacity, uint32_t* length) {
    return yvoDll_SendTBodyHallInfo2PCReq(requestId, text.c_str(), out, capacity, length);
  });
}

std::vector<PhoneReplyKind> PhoneProtocol::OnReceive(const uint8_t* bytes, uint32_t length) {
  std::vector<PhoneReplyKind> replies;
  if (!bytes) return replies;
  uint32_t offset = 0;
  // The decoder leaves only the last envelope's reply in its outputs, so it is given one at a
  // time, walked with its own rule for where an envelope ends.
  while (const uint32_t frame = PhoneFrameLengthAt(bytes + offset, length - offset)) {
    PhoneReplyKind kind;
    // Starts at 0 for each envelope, so a length from the one before cannot be mistaken for a new
    // reply.
    uint32_t flatLength = 0;
    // The reply buffer is overwritten by each decode, so a reply has to be applied before the next
    // envelope is touched, and two threads must not run OnReceive on one object.
    yvoDll_decodeMsg(bytes + offset, static_cast<int32_t>(frame), replyBuffer_.data(),
                     static_cast<uint32_t>(replyBuffer_.size()), &flatLength, &kind.bodyType,
                     &kind.version);
    // A length of 0 is also what the replies the decoder applies itself (6, 7, 8) report.
    if (flatLength > 0 && flatLength <= replyBuffer_.size()) {
      Apply(kind.bodyType, replyBuffer_.data(), flatLength);
    }
    // Listed even when nothing was applied, so the caller also learns of the replies the decoder
    // handled itself.
    replies.push_back(kind);
    // Envelopes of 40 and 25 bytes are read at offsets 0 and 40. A frame length of 0 ends the
    // walk, and bytes left over are not kept for the next call.
    offset += frame;
  }
  return replies;
}

void PhoneProtocol::Apply(int16_t bodyType, const uint8_t* flat, uint32_t length) {
  if (!model_) return;
  PacketReader reader(flat, length);
  switch (bodyType) {
    case kPhoneBodyHallRunInfo: {
      uint32_t value = 0;
      uint8_t flag = 0;
      ReadFlat(reader, [&](PacketReader& r) { r.ReadUInt32(value).ReadUInt8(flag); });
      // Applied even if the record ran short, with 0 for what was not read; a nonzero flag is
      // stored as 1.
      model_->SetHallRunInfo(I32(value), flag != 0 ? 1 : 0);
      return;
    }
    case kPhoneBodyStart: {
      PhoneStartInfo start;
      ReadFlat(reader, [&](PacketReader& r) { ReadStart(r, start); });
      model_->SetStartInfo(start);
      return;
    }
    case kPhoneBodyGameList:
      ApplyGameList(flat, length);
      return;
    case kPhoneBodyDownloadAppInfo:
      ApplyDownloadAppInfo(flat, length);
      return;
    default:
      return;
  }
}

void PhoneProtocol::ApplyGameList(const uint8_t* flat, uint32_t length) {
  PacketReader reader(flat, length);
  uint32_t count = 0;
  // Without a readable count the stored list stays as it is.
  if (!ReadFlat(reader, [&](PacketReader& r) { r.ReadUInt32(count); })) return;
  // The main window and the jobs read the list under this lock; they see it whole.
  mimsa::lock::scoped_lock<> guard(GetPhoneSessionState().gameListLock);
  // A phone that reports no games while the model knows some keeps the list it had.
  if (count == 0 && !model_->GetGames().empty()) return;
  model_->ClearGames();
  // The count comes from the record and is not trusted for sizing: the loop stops at the first
  // record that is not whole. With a count of 5 and three records, the fourth read fails and the
  // log says 5 and 3.
  for (uint32_t i = 0; i < count; ++i) {
    TGameInfo game;
    const uint32_t before = reader.remaining;
    const bool whole = ReadFlat(reader, [&](PacketReader& r) { ReadGame(r, game); });
    // A record cut short is kept with what it holds; a count beyond the records adds nothing.
    if (reader.remaining != before) {
      // Of the texts only the name is converted, as onPhoneGameAdded does, so names in the list
      // share one encoding.
      Utf8ToAnsi(game.gameName);
      model_->AddGame(game);
    }
    if (!whole) {
      DebugLog("phone", "game list of %u games ends after %u\n", count, i);
      break;
    }
  }
}

void PhoneProtocol::ApplyDownloadAppInfo(const uint8_t* flat, uint32_t length) {
  PacketReader reader(flat, length);
  DownloadAppInfo info;
  ReadFlat(reader, [&](PacketReader& r) { ReadDownloadAppInfo(r, info); });
  // atol takes the leading digits: "19" gives 19, while an empty text, as after a short record,
  // gives 0.
  SetPhoneSdkLevel(static_cast<int32_t>(std::atol(info.device.osVersion.c_str())));
  model_->SetDownloadAppInfo(info);
  // The save call takes no record, so the model must already hold the new one.
  model_->SaveDownloadAppInfo();
}
