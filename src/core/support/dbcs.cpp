#include "support/dbcs.h"

#include "platform/win_constants.h"

namespace lu {

DbcsState DbcsState::Read(Platform& os) {
  DbcsState state;
  state.Enabled = os.GetSystemMetrics(win::SM_DBCSENABLED) != 0;
  if (!state.Enabled)
    return state;
  CpInfo info;
  // A double-byte system whose ranges cannot be read: taking GBK's, the
  // widest set the launchers' code page has, keeps a trail byte that looks
  // like a backslash inside its character.
  if (!os.GetCPInfo(win::CP_ACP, info))
    return Gbk();
  for (int pair = 0; pair + 1 < 12; pair += 2) {
    const std::uint8_t first = info.LeadByte[pair];
    const std::uint8_t last = info.LeadByte[pair + 1];
    if (first == 0 && last == 0)
      break;
    for (int byte = first; byte <= last; ++byte)
      state.LeadBytes.set(byte);
  }
  return state;
}

DbcsState DbcsState::Gbk() {
  DbcsState state;
  state.Enabled = true;
  for (int byte = 0x81; byte <= 0xFE; ++byte)
    state.LeadBytes.set(byte);
  return state;
}

}  // namespace lu
