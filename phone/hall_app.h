// The names by which the PC reaches the platform's hall app on the phone: its package and
// instrumentation, the broadcast that starts its PC service, its hall activity, and the port pair
// of the adb forward that carries the phone link (PC side, phone side).
#pragma once

constexpr char kHallPackage[] = "com.halvorn.pelmar";
constexpr char kHallInstrumentation[] = "pelmarpcinstrumentation";
constexpr char kHallServiceAction[] = "com.halvorn.pelmar.action.ServiceBroadcastReceiver.startService";
constexpr char kHallServiceReceiver[] =
    "com.halvorn.pelmar/com.halvorn.pelmar.pcclient.ServiceBroadcastReceiver";
constexpr char kHallActivityComponent[] =
    "com.halvorn.pelmar/com.halvorn.pelmar.client.PelmarHallActivity";
constexpr char kHallLinkLocalPort[] = "13628";
constexpr char kHallLinkRemotePort[] = "13411";
