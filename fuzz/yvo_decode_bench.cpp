// Decodes the phone records target's inputs (first byte: the record, as in the target) ROUNDS
// times with the optimised, unsanitised parsers and prints the decodes per second; the benchmark
// runs the reference codec over the same files beside it. Usage: yvo_decode_bench ROUNDS FILE...
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "protocol/yvo.h"
#include "targets/phone_record_list.h"

namespace {

template <class R, bool kBare>
bool Decode(const uint8_t* data, uint32_t size) {
  R record;
  try {
    ramo::YvoReader reader(data, size);
    if (kBare)
      record.decode(reader);
    else
      reader.readStruct(record, 0, true);
    return true;
  } catch (const ramo::YvoDecodeException&) {
    return false;
  }
}

using DecodeFn = bool (*)(const uint8_t*, uint32_t);
#define PM_DECODE_RECORD(Record, bare) Decode<Record, bare>,
const DecodeFn kDecoders[] = {PM_PHONE_RECORDS(PM_DECODE_RECORD)};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: yvo_decode_bench ROUNDS FILE...\n");
    return 2;
  }
  int rounds = atoi(argv[1]);
  std::vector<std::vector<uint8_t>> inputs;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!bytes.empty()) inputs.push_back(std::move(bytes));
  }
  const size_t count = sizeof(kDecoders) / sizeof(kDecoders[0]);
  uint64_t decoded = 0, ok = 0, bytes = 0;
  auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    for (const auto& input : inputs) {
      ok += kDecoders[input[0] % count](input.data() + 1, static_cast<uint32_t>(input.size() - 1));
      ++decoded;
      bytes += input.size() - 1;
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("decodes %llu ok %llu bytes %llu seconds %.3f per_second %.0f\n",
         static_cast<unsigned long long>(decoded), static_cast<unsigned long long>(ok),
         static_cast<unsigned long long>(bytes), seconds, decoded / seconds);
  return 0;
}
