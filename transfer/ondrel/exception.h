// The transfer library's one error type and the code texts it carries. A message is a code text,
// optionally followed by " <<< " and a detail; an operation that wraps another passes the caught
// message on as its detail, so messages nest from the outermost code inwards.
#pragma once

#include <string>

namespace Ondrel {

class Exception {
 public:
  Exception(const std::string& code, const std::string& detail);
  Exception(const Exception& other);
  virtual ~Exception();

  // The message itself, so that a wrapper can hand it on as its own detail.
  virtual std::string message() const;

 private:
  Exception& operator=(const Exception&) = delete;

  std::string message_;
};

// "Winsock error code: " and the decimal WSAGetLastError() of this moment, no line end.
std::string WinsockErrorText();

// The detail text of a SOCKS5 reply code 2 to 8; empty for any other code.
std::string Socks5ReplyText(int replyCode);

// Code texts of every exception the library raises.
namespace codes {
inline constexpr char kSocketCreateFail[] = "socket_create_fail";
inline constexpr char kSocketConnectFail[] = "socket_connect_fail";
inline constexpr char kSocketConnectException[] = "socket_connect_exception";
inline constexpr char kSocketConnectTimeout[] = "socket_connect_timeout";
inline constexpr char kSocketBindFail[] = "socket_bind_fail";
inline constexpr char kSocketListenFail[] = "socket_listen_fail";
inline constexpr char kSocketAcceptFail[] = "socket_accept_fail";
inline constexpr char kSocks4ConnectFail[] = "socks4_connect_fail";
inline constexpr char kSocks4RequestFailed[] = "socks4_request_failed";
inline constexpr char kSocks4RequestRejected[] = "socks4_request_rejected";
inline constexpr char kSocks4BadResponse[] = "socks4_bad_response";
inline constexpr char kSocks4BindFail[] = "socks4_bind_fail";
inline constexpr char kSocks4AcceptFail[] = "socks4_accept_fail";
inline constexpr char kSocks5AuthFail[] = "socks5_auth_fail";
inline constexpr char kSocks5RespAuthFail[] = "socks5_respauth_fail";
inline constexpr char kSocks5RequestFailed[] = "socks5_request_failed";
inline constexpr char kSocks5BadResponse[] = "socks5_bad_response";
inline constexpr char kSocks5ConnectFail[] = "socks5_connect_fail";
inline constexpr char kSocks5BindFail[] = "socks5_bind_fail";
// The second reply of a SOCKS5 bind really is reported under this name.
inline constexpr char kSocks5BindRequestFailed[] = "mpSockets5_request_failed";
inline constexpr char kSocks5AcceptFail[] = "socks5_accept_fail";
inline constexpr char kHttpConnectFail[] = "http_connect_fail";
inline constexpr char kHttpBindFail[] = "http_bind_fail";
inline constexpr char kConnInvalidSocket[] = "conn_invalid_socket";
inline constexpr char kFtpLoginFail[] = "ftp_login_fail";
inline constexpr char kFtpPortCmdFail[] = "ftp_port_cmd_fail";
inline constexpr char kFtpStartFail[] = "ftp_start_fail";
inline constexpr char kFtpStatFail[] = "ftp_stat_fail";
inline constexpr char kFtpListFail[] = "ftp_list_fail";
}  // namespace codes

// Fixed detail texts of the proxy handshakes.
namespace details {
inline constexpr char kTimeout[] = "timeout";
inline constexpr char kTerminate[] = "terminate";
inline constexpr char kSelectError[] = "select error";
inline constexpr char kClosed[] = "closed";
inline constexpr char kServerRefuse[] = "server refuse";
inline constexpr char kNotSupport[] = "not support";
inline constexpr char kIdentdConnectFail[] = "identd_connect_fail";
inline constexpr char kIdentdAuthFail[] = "identd_auth_fail";
inline constexpr char kSocks4ConnectionRejected[] = "socks4_connection_rejected";
inline constexpr char kAuthMethodNotSupported[] = "Authentication method not supported";
inline constexpr char kInvalidUserPassword[] = "Invalid Username/Password";
}  // namespace details

}  // namespace Ondrel
