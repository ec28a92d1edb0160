// The entry point: hands the launch descriptor to the platform, which owns the process from here.
#include "app/launch.h"

int main(int argc, char** argv) { vesk_ui::launch::run_or_exit(db_client::launch_descriptor(), argc, argv); }
