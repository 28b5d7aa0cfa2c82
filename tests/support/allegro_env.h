// Allegro with a real system driver (an X display), timers, and the options
// bound to a file in a fresh temporary folder that becomes the working folder.
#pragma once

#include <allegro.h>
#include <gtest/gtest.h>

#include <memory>

#include "settings/options.h"
#include "support/temp_folder.h"

class AllegroEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        folder = std::make_unique<TempFolder>();
        ASSERT_FALSE(folder->path.empty());
        ASSERT_EQ(allegro_init(), 0) << "these tests need an X display";
        ASSERT_EQ(install_timer(), 0);
        load_options_file("quorvane.cfg");
    }
    void TearDown() override
    {
        allegro_exit();
        folder.reset();
    }
    std::unique_ptr<TempFolder> folder;
};
