// One push through the in-process client, timed: the helper of adb_push_bench.py.
//   adb_push_bench SERVER_PORT start|use SERIAL LOCAL REMOTE
// "start" starts the program's own server on SERVER_PORT in this process (and connects SERIAL,
// a host:port, to it); "use" speaks to the server already there. Prints "push <bytes> <seconds>
// <result> <progress notices>".
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "adb/host/adb_host.h"
#include "adb/host/recording_output.h"
#include "adb/host/sysdeps.h"
#include "adb/transport/transport.h"

namespace {

int run(std::vector<std::string> words, std::string* text = nullptr, size_t* posts = nullptr) {
  std::vector<char*> argv;
  static char word0[] = "norb.exe";
  argv.push_back(word0);
  for (std::string& w : words) argv.push_back(&w[0]);
  RecordingAdbOutput output;
  int result = adb((int)argv.size(), argv.data());
  if (text) *text = output.text();
  if (posts) *posts = output.posts().size();
  return result;
}

double seconds_now() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return (double)c.QuadPart / (double)f.QuadPart;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) return 100;
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  adb_install_server_parts();
  adb_server_port = atoi(argv[1]);
  std::string serial = argv[3];
  int saved_out = _dup(1);
  if (strcmp(argv[2], "start") == 0) {
    // The server takes the C standard streams for its log; the figures go to the real output.
    run({"start-server"});
    _dup2(saved_out, 1);
    run({"connect", serial});
    _dup2(saved_out, 1);
    std::string list;
    for (int i = 0; i < 100 && list.find(serial + "\tdevice") == std::string::npos; i++) {
      Sleep(100);
      run({"devices"}, &list);
    }
  }
  std::string text;
  size_t posts = 0;
  double start = seconds_now();
  int result = run({"-s", serial, "push", argv[4], argv[5]}, &text, &posts);
  double took = seconds_now() - start;
  struct _stat64 st;
  _stat64(argv[4], &st);
  _dup2(saved_out, 1);
  printf("push %lld %.3f %d %u %s\n", (long long)st.st_size, took, result, (unsigned)posts,
         text.c_str());
  fflush(stdout);
  ExitProcess(0);
}
