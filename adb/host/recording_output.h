// An output target that keeps what the sink hands it, for tests of code that prints through
// the host's output sink.
#pragma once

#include <string>
#include <vector>

#include "adb/host/adb_host.h"

class RecordingAdbOutput {
 public:
  struct Post {
    int status;
    std::wstring output;
    int status_number;
    int result_id;
  };

  // Installs this recorder as the host's output target until it is destroyed.
  RecordingAdbOutput();
  ~RecordingAdbOutput();
  RecordingAdbOutput(const RecordingAdbOutput&) = delete;
  RecordingAdbOutput& operator=(const RecordingAdbOutput&) = delete;

  const std::vector<Post>& posts() const { return posts_; }
  const std::string& text() const { return text_; }

 private:
  static void OnPost(void* context, int status, const wchar_t* output, int status_number,
                     int result_id);
  static void OnAppend(void* context, const char* text, size_t length);

  std::vector<Post> posts_;
  std::string text_;
};
