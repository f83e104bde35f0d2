#include "main/commands.h"

namespace qel {

void start_driver_repair_command(const CommandCall& call) {
  call.reject("VPN driver repair is only available on Windows");
}

void read_driver_repair_command(const CommandCall& call) {
  call.reject("Repair helper did not start");
}

}  // namespace qel
