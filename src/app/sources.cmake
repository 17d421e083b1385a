# Start-up and command dispatch, kept in the executable itself: Qt Core only.
lumora_layer(lumora_start)
target_sources(lumora_start PRIVATE
  app/commandline.cpp
  app/console.cpp
  app/handover.cpp
  app/signal_cleanup.cpp
  app/startup.cpp
  app/status.cpp
)
target_link_libraries(lumora_start PUBLIC ${CMAKE_DL_LIBS})

# The application: the command-line front end, the graphical start, and what they show.
lumora_layer(lumora_app GUI)
target_sources(lumora_app PRIVATE
  app/application.cpp
  app/cli.cpp
  app/cli_history.cpp
  app/command_dispatch.cpp
  app/diagnose.cpp
  app/gui_start.cpp
  app/login_page.cpp
  app/main_window.cpp
  app/pipeline/capture_controller.cpp
  app/pipeline/capture_job.cpp
  app/pipeline/link_store.cpp
  app/theme.cpp
  app/shell/account_controller.cpp
  app/shell/handover_controller.cpp
  app/shell/history_controller.cpp
  app/shell/idle_trim.cpp
  app/shell/hotkey_controller.cpp
  app/shell/hotkey_prompts.cpp
  app/shell/outbox_controller.cpp
  app/shell/shell.cpp
  app/shell/tray_controller.cpp
  app/shell/update_controller.cpp
  app/utils.cpp
  app/view/elided_label.cpp
  app/view/history_window.cpp
  app/view/plain_message.cpp
  app/view/update_banner.cpp
)
target_link_libraries(lumora_app PUBLIC lumora_capture lumora_editor lumora_service lumora_update lumora_hotkeys
                      lumora_platform)
include(app/settings_dialog.cmake)
