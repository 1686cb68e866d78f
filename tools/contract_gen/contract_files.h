#pragma once

// The page's contract (ui/src/contract/), generated from the back end's tables: the
// commands with their arguments and answers, the events with their payloads, the records
// they carry with the workspace's limits, the viewer tools with their arguments, and the
// X-ray anatomy channels with their labels.

#include <string>
#include <vector>

namespace lumivane::contract {

struct ContractFile {
  std::string name;  // within ui/src/contract
  std::string text;
};

// The files, in a fixed order, or the reasons the tables do not make a contract (a name
// two forms claim, a limit of a field no record has).
struct Contract {
  std::vector<ContractFile> files;
  std::vector<std::string> errors;
};

Contract generate_contract();

}  // namespace lumivane::contract
