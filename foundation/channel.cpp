/*
 * Connects a channel to the bus of its context: construction registers the command filter and a
 * timer handle, destruction takes both back, and the calls in between are forwarded to the bus or
 * its timer manager. A packet is matched by command range and, with the connection filter on, by
 * connection id too. Without a bus the forwarding calls do nothing or return false, while the
 * filter can still be changed.
 */
#include "foundation/channel.h"

#include "foundation/bus_context.h"
#include "foundation/comm_mgr.h"

bool CIsMyPacket::IsMine(const KVPacket& packet) const {
  return IsMine(packet.commandId, packet.connId);
}

bool CIsMyPacket::IsMine(uint32_t commandId, uint32_t connId) const {
  if (filterOn_ && connId != connId_) return false;
  return HoldsCommand(commandId);
}

bool CIsMyPacket::HoldsCommand(uint32_t commandId) const {
  for (const auto& range : ranges_) {
    // The end is exclusive: after AddRange(100, 200), 100 and 199 match but 200 does not.
    if (range.first <= commandId && commandId < range.second) return true;
  }
  return false;
}

CChannel::CChannel(BusContext* context, uint32_t first, uint32_t end)
    : m_context(context ? context->GetSharedContext() : nullptr),
      m_filter(first, end),
      m_commMgr(context ? context->GetCommMgr() : nullptr) {
  if (m_commMgr) {
    // The bus keeps this pointer, not a copy, so later filter changes take effect without
    // registering again.
    m_commMgr->RegisterChannel(this, &m_filter);
    m_timerHandle = m_commMgr->GetTimerManager().Register(this);
  }
}

CChannel::~CChannel() {
  if (m_commMgr) {
    m_commMgr->UnregisterChannel(this);
    m_commMgr->GetTimerManager().Unregister(m_timerHandle);
  }
}

void CChannel::Post(uint32_t commandId, KVPacketPtr packet) {
  if (m_commMgr) m_commMgr->Post(ConnInfo(), commandId, std::move(packet));
}

bool CChannel::Dispatch(uint32_t commandId, KVPacketPtr& packet) {
  return m_commMgr && m_commMgr->Dispatch(ConnInfo(), commandId, packet);
}

bool CChannel::SendData(uint32_t connId, const void* bytes, int32_t length) {
  return m_commMgr && m_commMgr->Send(connId, bytes, length);
}

bool CChannel::SetTimer(uint16_t id, uint32_t milliseconds, bool once) {
  return m_commMgr && m_commMgr->GetTimerManager().Set(m_timerHandle, id, milliseconds, once);
}

void CChannel::KillTimer(uint16_t id) {
  if (m_commMgr) m_commMgr->GetTimerManager().Kill(m_timerHandle, id);
}

bool CChannel::ResetTimer(uint16_t id, uint32_t milliseconds) {
  return m_commMgr && m_commMgr->GetTimerManager().Reset(m_timerHandle, id, milliseconds);
}

void CChannel::AddRange(uint32_t first, uint32_t end) {
  if (!m_commMgr) {
    m_filter.AddRange(first, end);
    return;
  }
  // The bus reads the ranges under this lock while it looks for a receiver.
  mimsa::lock::scoped_lock<> guard(m_commMgr->GetChannelLock());
  m_filter.AddRange(first, end);
}

void CChannel::SetConnectionFilter(uint32_t connId, bool on) {
  if (!m_commMgr) {
    m_filter.SetConnectionFilter(connId, on);
    return;
  }
  mimsa::lock::scoped_lock<> guard(m_commMgr->GetChannelLock());
  m_filter.SetConnectionFilter(connId, on);
}

void CSafeCommID::Close() {
  if (owns_ && info_.connId != 0 && commMgr_) commMgr_->Close(info_.connId);
  // Cleared so that a second call, such as the destructor's, closes nothing.
  owns_ = false;
}
