// Clears the logic stored in the folder given first, as the clear command
// does, for a test that kills this process part way. Touches "clearing" in
// that folder just before the clear starts, then prints the answer.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "desktop/logic/interface/state.hpp"
#include "desktop/logic/interface/tests/stored_logic.hpp"
#include "testkit/hub_session/hub_session.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " STORE_DIR DATA_DIR\n";
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    auto logic = stored_logic::open(dir, argv[2]);
    if (!logic) {
        std::cerr << "the store did not open\n";
        return 2;
    }
    auto hub = testkit::hub_session::HubSession::start();
    if (!hub) {
        std::cerr << hub.error().message() << "\n";
        return 2;
    }
    (*hub)->session()->set_qhub_id(std::string(stored_logic::kHub));
    std::ofstream(dir / "clearing").flush();
    const auto answer =
        qnly::logic::interface::state::logic_clear_configuration(*(*hub)->session(), *logic->service);
    if (!answer) {
        std::cout << "error " << answer.error() << std::endl;
        return 1;
    }
    std::cout << *answer << std::endl;
    return 0;
}
