// Allegro with a real system driver (an X display), timers, and the options
// bound to a file in a fresh temporary folder that becomes the working folder.
#pragma once

#include <allegro.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

class AllegroEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        char dir_template[] = "/tmp/quorvane-test-XXXXXX";
        const char *dir = mkdtemp(dir_template);
        ASSERT_NE(dir, nullptr);
        folder = dir;
        ASSERT_EQ(chdir(dir), 0);
        ASSERT_EQ(allegro_init(), 0) << "these tests need an X display";
        ASSERT_EQ(install_timer(), 0);
        set_config_file("quorvane.cfg");
    }
    void TearDown() override
    {
        allegro_exit();
        std::string command = "rm -rf '" + folder + "'";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", folder.c_str());
    }
    std::string folder;
};
