/*
 * Builds the program's channels around one shared context and message manager, then runs the
 * manager's dispatch loop on a thread of its own. Start prepares everything on the calling thread
 * before that thread begins. From then on PostCommand wraps raw command bytes in a keyed packet
 * and posts it to the manager. The factory table decides which channels exist, so a caller can
 * supply another set through the second constructor.
 */
#include "logic/channel_kernel.h"

#include <utility>

#include "adb/manager/adb_mgr.h"
#include "devices/device_mgr.h"
#include "foundation/comm_mgr.h"
#include "foundation/command_ids.h"
#include "foundation/debug_log.h"
#include "foundation/flat_record.h"
#include "foundation/general.h"
#include "foundation/kv_packet.h"
#include "foundation/replace_file.h"
#include "phone/adb2phone.h"
#include "phone/adb_jobs.h"
#include "phone/pc2phone.h"
#include "phone/phone_sinks.h"
#include "phone/wifi2phone.h"
#include "protocol/server/pc2svr.h"
#include "protocol/server_records.h"
#include "transfer/tasks/auto_update.h"
#include "transfer/tasks/download_mgr.h"

namespace {

constexpr int32_t kKeyStartDlRecord = kKeyDlRecord;  // 769: the record's flat form
constexpr int32_t kKeyStopDlUrl = kKeyDlUrl;         // 775: the download's URL text
constexpr int32_t kKeyCommandBytes = 1;              // every other command's bytes

}  // namespace

// Each slot is indexed by its channel constant, and Init calls the slots in index order, whatever
// the order of the assignments here. The lambdas capture nothing: all a channel needs comes from
// the context and the start parameters passed at the call.
ChannelFactoryTable DefaultChannelFactories() {
  ChannelFactoryTable table;
  table[kDeviceMgrChannel] = [](AppContext* c, const ChannelKernelParams&) -> CChannel* {
    return new CDeviceMgr(c);
  };
  table[kDownloadMgrChannel] = [](AppContext* c, const ChannelKernelParams&) -> CChannel* {
    return new CDownloadMgr(c, c->ConfigDir());
  };
  table[kPC2PhoneChannel] = [](AppContext* c, const ChannelKernelParams& p) -> CChannel* {
    return new CPC2Phone(c, p.notifyWindow);
  };
  table[kAdbMgrChannel] = [](AppContext* c, const ChannelKernelParams& p) -> CChannel* {
    return new CAdbMgr(c, p.notifyWindow);
  };
  table[kPC2SvrChannel] = [](AppContext* c, const ChannelKernelParams&) -> CChannel* {
    return new CPC2Svr(c, c->ConfigDir());
  };
  table[kAutoUpdateChannel] = [](AppContext* c, const ChannelKernelParams&) -> CChannel* {
    return new CAutoUpdate(c, c->ConfigDir());
  };
  table[kAdb2PhoneChannel] = [](AppContext* c, const ChannelKernelParams& p) -> CChannel* {
    return new CAdb2Phone(c, p.notifyWindow, p.mainWindow);
  };
  table[kWifi2PhoneChannel] = [](AppContext* c, const ChannelKernelParams&) -> CChannel* {
    WifiOptions options;
    options.configDir = c->ConfigDir();
    return new CWifi2Phone(c, options);
  };
  table[kAdbJobsChannel] = [](AppContext* c, const ChannelKernelParams& p) -> CChannel* {
    return new CAdbJobs(c, p.notifyWindow);
  };
  return table;
}

ChannelKernel::ChannelKernel() : ChannelKernel(DefaultChannelFactories()) {}

// The thread is only given its body here; it does not run until Start. An empty configDir makes
// LoadStoredStartRsp fall back to the application data folder.
ChannelKernel::ChannelKernel(ChannelFactoryTable factories, std::string configDir)
    : factories_(std::move(factories)), configDir_(std::move(configDir)), thread_(&ThreadBody) {}

// Init must finish first, because ThreadBody uses context_ and commMgr_ as soon as it runs.
bool ChannelKernel::Start(const ChannelKernelParams& params) {
  Init(params);
  return thread_.Start(this);
}

void ChannelKernel::Init(const ChannelKernelParams& params) {
  const CommProxySettings& proxy = params.proxy;
  commMgr_ = new CCommMgr(proxy.type, proxy.host, proxy.port, proxy.user, proxy.password);
  context_ = new AppContext(commMgr_, configDir_);
  context_->SetStartParams(params);
  // Loaded before the factories run, so a channel can find the stored response in the context
  // already while it is being constructed.
  LoadStoredStartRsp();
  commMgr_->SetContext(context_);

  // The codec and the adb manager report into the phone layer from the moment the channels run.
  RegisterPhoneSinks();
  for (const ChannelFactory& make : factories_) {
    // An empty slot is skipped, and a factory that returns null adds no channel.
    if (!make) continue;
    if (CChannel* channel = make(context_, params)) channels_.push_back(channel);
  }
  SetCurrentAppContext(context_);
}

// The last start response the server channel saved, so the program starts with it before the
// server answers. Its switch flag is cleared: the hidden hall install is allowed only by this
// run's answer.
void ChannelKernel::LoadStoredStartRsp() {
  const std::string dir = configDir_.empty() ? GetAppDataConfigDir() : configDir_;
  ByteVector bytes;
  // With no readable file the context keeps the start response it already has.
  if (!ReadWholeFile(dir + "\\start.conf", bytes)) return;
  StartRspInfo stored;
  stored.Deserialize(bytes);  // a short file keeps the fields it holds
  stored.switchFlag = 0;
  context_->SetStartRsp(stored);
}

// self is the kernel that Start passed to the thread. The download file information is loaded
// before the loop, so it is in place when this thread dispatches its first message.
void ChannelKernel::ThreadBody(void* self) {
  ChannelKernel* kernel = static_cast<ChannelKernel*>(self);
  kernel->context_->LoadDlFileInfo(kernel->commMgr_);
  kernel->commMgr_->DispatchLoop();
}

// Runs on the caller's thread and picks the packet's form by command: a record for CMD_STARTDL,
// text for CMD_STOPDL, plain bytes for the rest. Calls made before Init are dropped. Null data or
// a length of zero or less counts as size 0, so null with length 5 posts a packet without a
// payload for any command but CMD_STARTDL, which goes through the reader regardless.
void ChannelKernel::PostCommand(uint32_t commandId, const void* data, int length) {
  if (!commMgr_) return;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  const uint32_t size = bytes && length > 0 ? static_cast<uint32_t>(length) : 0;
  KVPacketPtr packet(new KVPacket);
  try {
    if (commandId == CMD_STARTDL) {
      // The record arrives wrapped: the outer reader takes out one buffer, and the record is then
      // read from that buffer's content.
      PacketReader reader(bytes, size);
      ByteVector flat;
      reader.ReadBuffer(flat);  // what follows the buffer is not carried
      GameDownloadRecord record;
      record.Deserialize(flat);
      packet->SetRecord(kKeyStartDlRecord, record);
    } else if (commandId == CMD_STOPDL && size != 0) {
      // The text is taken by its length, so the caller's data needs no terminating zero.
      packet->SetString(kKeyStopDlUrl, std::string(reinterpret_cast<const char*>(bytes), size));
    } else if (size != 0) {
      packet->SetBuffer(kKeyCommandBytes, ByteVector(bytes, bytes + size));
    }
  } catch (const char* what) {
    // Callers cannot be told; the command is dropped.
    DebugLog("kernel", "PostCommand %u dropped: %s", commandId, what);
    // Leaving here keeps a packet whose payload could not be read from reaching the channels.
    return;
  }
  commMgr_->Post(ConnInfo(), commandId, packet);
}
