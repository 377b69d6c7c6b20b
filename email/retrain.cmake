# Retraining: the daily timer, the corpus files, the vocabulary builder, the
# retrain thread, and the maintenance program qv_model.
find_package(date REQUIRED CONFIG)

add_library(qv_retrain_bao STATIC
  retrain/DailyTimer.cpp retrain/CorpusFiles.cpp retrain/DropImport.cpp retrain/MailRecUpdate.cpp
  retrain/ModelTool.cpp WordCount.cpp RetrainBAO.cpp)
target_link_libraries(qv_retrain_bao PUBLIC qv_config qv_rt qv_platform qv_email_util qv_msgmgr qv_filter date::date-tz)

qv_test(qv_retrain_bao_test
  SOURCES retrain/DailyTimer_test.cpp retrain/CorpusFiles_test.cpp retrain/DropImport_test.cpp
          retrain/MailRecUpdate_test.cpp WordCount_test.cpp
  LIBS qv_retrain_bao)

# The retrain thread's tests read messages through the stand-in qvext.
qv_test(qv_retrain_thread_test
  SOURCES RetrainBAO_test.cpp retrain/ModelTool_test.cpp
  LIBS qv_retrain_bao)
add_dependencies(qv_retrain_thread_test qv_fake_qvext)
target_compile_definitions(qv_retrain_thread_test PRIVATE QV_FAKE_QVEXT_PATH="$<TARGET_FILE:qv_fake_qvext>")

# qv_model: builds an installation's first model, shows a model's summary.
add_executable(qv_model retrain/qv_model.cpp)
target_link_libraries(qv_model PRIVATE qv_flags qv_retrain_bao)

# The engine program's retrain on request, in a temporary installation folder.
qv_test(qv_retrain_engine_test
  SOURCES retrain/EngineRetrain_test.cpp
  LIBS qv_filter qv_platform)
add_dependencies(qv_retrain_engine_test Quelvane qvext)
target_compile_definitions(qv_retrain_engine_test PRIVATE
  QV_ENGINE_PATH="$<TARGET_FILE:Quelvane>" QV_QVEXT_PATH="$<TARGET_FILE:qvext>")
