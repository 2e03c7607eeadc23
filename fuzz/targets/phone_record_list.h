// The records of the tagged encoding the program reads, with their form (true: a bare field
// sequence; false: the structure at tag 0). The order is the first byte of the phone records
// target's inputs; fuzz/make_seeds.py lists the same names in the same order.
#pragma once

#include "protocol/hall_records.h"
#include "protocol/phone_records.h"

#define PM_PHONE_RECORDS(X)                                                                  \
  X(TUrlInfo, false) X(InstalledAppInfo, false) X(DeviceId, false) X(PhoneDeviceInfo, false) \
  X(TBodyHallRunInfoPCRsp, true) X(TBodyStartPCRsp, false) X(TGameInfo, false)               \
  X(TBodyGameListPCRsp, true) X(TBodyDownloadAppInfoPCRsp, true)                             \
  X(TBodyDownloadAppInfoPCRspAlt, true) X(TBodyInstalledAppPCRsp, true)                      \
  X(TBodyHallInfo2PCRsp, true) X(TGameBrief, false) X(TBodyType, false)                      \
  X(TPhonePacket, true) X(HallDeviceInfo, false) X(HallClientInfo, false)                    \
  X(HallReqHead, false) X(HallRequest, false) X(HallPacket, true) X(HallRspResult, false)    \
  X(HallRspHead, false) X(HallResponse, false) X(HallRspPacket, true) X(HallGameInfo, false) \
  X(HallGameList, true) X(SavedAccount, false) X(SavedAccountList, true)
