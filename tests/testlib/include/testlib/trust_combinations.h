// Every combination of the kit's trust options, for the tables that run
// them through each interface, and the rule that says which can be used.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace lu::testlib {

enum class TManifestPath { None, Given, Empty };

struct TrustCombination {
  TManifestPath Manifest = TManifestPath::None;
  bool Signature = false;
  bool Key = false;
  bool Product = false;
  bool SamePublisher = false;
  bool Newer = false;
  bool Downgrade = false;
  bool Revocation = false;
  bool Pins = false;

  std::string Name() const {
    std::string name = Manifest == TManifestPath::None    ? ""
                       : Manifest == TManifestPath::Given ? " manifest"
                                                          : " manifest=\"\"";
    for (const auto& [on, word] : {std::pair{Signature, " signature"},
                                   {Key, " key"},
                                   {Product, " product"},
                                   {SamePublisher, " same-publisher"},
                                   {Newer, " newer-only"},
                                   {Downgrade, " allow-downgrade"},
                                   {Revocation, " check-revocation"},
                                   {Pins, " pin"}}) {
      if (on)
        name += word;
    }
    return name.empty() ? "(none)" : name;
  }

  bool AnyOption() const {
    return Manifest != TManifestPath::None || Signature || Key || Product || SamePublisher ||
           Newer || Downgrade || Revocation || Pins;
  }

  // The rule, as the header states it.
  bool Usable() const {
    const bool manifest = Manifest == TManifestPath::Given;
    if (Manifest == TManifestPath::Empty)
      return false;
    if (Signature != manifest || Key != manifest || Product != manifest)
      return false;
    if ((Pins || Revocation) && !SamePublisher)
      return false;
    if (Downgrade && (Newer || (!manifest && !SamePublisher)))
      return false;
    return true;
  }
};

inline std::vector<TrustCombination> EveryTrustCombination() {
  std::vector<TrustCombination> all;
  for (int bits = 0; bits < (1 << 8); ++bits) {
    for (const TManifestPath manifest :
         {TManifestPath::None, TManifestPath::Given, TManifestPath::Empty}) {
      TrustCombination c;
      c.Manifest = manifest;
      c.Signature = (bits & 1) != 0;
      c.Key = (bits & 2) != 0;
      c.Product = (bits & 4) != 0;
      c.SamePublisher = (bits & 8) != 0;
      c.Newer = (bits & 16) != 0;
      c.Downgrade = (bits & 32) != 0;
      c.Revocation = (bits & 64) != 0;
      c.Pins = (bits & 128) != 0;
      all.push_back(c);
    }
  }
  return all;
}

}  // namespace lu::testlib
