// The double-byte state of the ANSI code page, read once at start-up.
#pragma once

#include <bitset>
#include <cstdint>

#include "platform/platform.h"

namespace lu {

struct DbcsState {
  bool Enabled = false;
  std::bitset<256> LeadBytes;

  bool IsLead(std::uint8_t byte) const { return Enabled && LeadBytes.test(byte); }

  // Flag from GetSystemMetrics(SM_DBCSENABLED); lead bytes from the LeadByte
  // ranges of GetCPInfo(CP_ACP), up to the first all-zero pair, or GBK's
  // when GetCPInfo fails.
  static DbcsState Read(Platform& os);
  // No double-byte characters: every byte is single.
  static DbcsState SingleByte() { return {}; }
  // Code page 936: lead bytes 0x81 to 0xFE.
  static DbcsState Gbk();
};

}  // namespace lu
