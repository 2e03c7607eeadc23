/*
 * Feeds whatever the host's output sink emits back into one recorder object: the constructor
 * registers two static callbacks with its own address as context, each callback casts that context
 * back to reach the instance, and the destructor clears the target.
 */
#include "adb/host/recording_output.h"

RecordingAdbOutput::RecordingAdbOutput() {
  AdbOutputTarget target;
  target.context = this;
  target.post_result = &RecordingAdbOutput::OnPost;
  target.append_output = &RecordingAdbOutput::OnAppend;
  adb_set_output_target(&target);
}

RecordingAdbOutput::~RecordingAdbOutput() { adb_set_output_target(nullptr); }

void RecordingAdbOutput::OnPost(void* context, int status, const wchar_t* output,
                                int status_number, int result_id) {
  auto* self = static_cast<RecordingAdbOutput*>(context);
  // A null output is stored as an empty string, because a std::wstring cannot be built from a null
  // pointer.
  self->posts_.push_back(Post{status, output ? output : L"", status_number, result_id});
}

void RecordingAdbOutput::OnAppend(void* context, const char* text, size_t length) {
  static_cast<RecordingAdbOutput*>(context)->text_.append(text, length);
}
