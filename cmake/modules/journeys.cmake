# Whole user journeys: the real executable in a real window (its own Xvfb when there is no
# display), the demo product, the page driven through WebKitWebDriver. Label "journey".
if(BRINDLE_TESTS AND NOT WIN32)
  set(BRINDLE_JOURNEYS automation_off install_happy install_happy_dark install_fails_once install_desktop_missing
    failure_min_size failure_min_size_dark
    update_after_install update_conflict cancel_then_retry close_mid_stage)
  foreach(journey ${BRINDLE_JOURNEYS})
    add_test(NAME journey.${journey}
      COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/journeys/journeys.py ${journey}
        --exe $<TARGET_FILE:brindle-setup> --x11-close $<TARGET_FILE:helper_x11_close>
        --product ${PROJECT_SOURCE_DIR}/examples/demo-product --artefacts ${PROJECT_BINARY_DIR}/artefacts/journeys)
    set_tests_properties(journey.${journey} PROPERTIES LABELS journey TIMEOUT 120 RUN_SERIAL TRUE
      ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
  endforeach()
  # The PowerShell script kind on Linux: a test build of the program, install.ps1 run by pwsh.
  add_test(NAME journey.install_powershell
    COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/journeys/journeys.py install_powershell
      --exe $<TARGET_FILE:helper_setup_powershell> --x11-close $<TARGET_FILE:helper_x11_close>
      --product ${PROJECT_SOURCE_DIR}/examples/demo-product --artefacts ${PROJECT_BINARY_DIR}/artefacts/journeys)
  set_tests_properties(journey.install_powershell PROPERTIES LABELS journey TIMEOUT 300 RUN_SERIAL TRUE
    SKIP_RETURN_CODE 77 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()
