// The runtime floor of the worker's size: a static program of the same
// toolchain and options that only throws and catches with a std::string.
#include <stdexcept>
#include <string>

int main(int argc, char** argv) {
  try {
    const std::string name(argv[0]);
    if (argc > 1)
      throw std::runtime_error(name);
    return static_cast<int>(name.size() % 2);
  } catch (const std::exception& failure) {
    return failure.what()[0] == '\0' ? 2 : 1;
  }
}
