# Finds the JDK's JNI headers and libjvm (JNI_FOUND, JNI_INCLUDE_DIRS,
# JNI::JVM) for the JNI bridge and its benchmark. Without JAVA_HOME the JDK
# is the one whose javac is on the PATH (Debian's alternatives link it from
# /usr/bin), so a JDK that is not the system default is found too.
if(NOT JAVA_HOME AND NOT DEFINED ENV{JAVA_HOME})
  find_program(KIV_JAVAC javac)
  if(KIV_JAVAC)
    file(REAL_PATH ${KIV_JAVAC} kiv_javac_real)
    get_filename_component(kiv_jdk_bin ${kiv_javac_real} DIRECTORY)
    get_filename_component(JAVA_HOME ${kiv_jdk_bin} DIRECTORY)
  endif()
endif()
find_package(JNI COMPONENTS JVM)
