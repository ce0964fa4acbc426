// The exit status of dbvault-run: one value for each kind of failure, so that
// a timer, a script or a monitor can tell them apart.  Listed by --help and
// in the README.
#pragma once

namespace backup {

enum TExitCode : int {
    ecSuccess = 0,
    // A failure of none of the kinds below.
    ecOther = 1,
    // The command line or a settings file is unusable (ip.txt missing or not
    // private, yedekleme.ini unreadable, the database name unusable in a file
    // name, saklama.ini or bulut.ini invalid: an unknown section or key, a
    // value that cannot be right): nothing was done.
    ecSettings = 2,
    // The database server cannot be reached or refuses the login, the login
    // lacks a right a whole backup needs (login_rights.h), or a table (or
    // another object) cannot be read: no new archive.
    ecDatabase = 3,
    // The archive could not be written (full disk, no permission) or, read
    // back, does not hold what was written: no new archive.
    ecArchive = 4,
    // The archive is in place, but the cloud step failed: the table
    // `ayarlar`, no bulut.ini while `ayarlar` asks for the upload, or the
    // upload.
    ecUpload = 5,
    // Another run of the same database holds its lock: nothing was done.
    ecLocked = 6,
    // The restore drill (--drill) found the archive wanting: the restored
    // database differs from the backup, or the script does not restore.
    ecDrillFailed = 7,
    // The restore drill could not run (the server, the rights to make a
    // scratch database); the archive is in place.
    ecDrillNotRun = 8,
    // Stopped by a signal: 128 + its number (130 SIGINT, 143 SIGTERM, 153
    // SIGXFSZ, the file-size limit).
    ecSignalBase = 128,
};

// The table above as --help shows it, one line per value, in Turkish.
inline constexpr const char* kExitCodeHelp =
    "Çıkış kodları:\n"
    "  0    yedek alındı (istendiyse buluta da yüklendi)\n"
    "  1    başka bir hata\n"
    "  2    komut satırı ya da ayar dosyaları kullanılamıyor (ip.txt, yedekleme.ini,\n"
    "       saklama.ini, bulut.ini); hiçbir şey yapılmadı\n"
    "  3    veritabanı sunucusuna bağlanılamadı, kullanıcının bir yetkisi eksik ya da\n"
    "       bir tablo okunamadı; yeni yedek yok\n"
    "  4    arşiv yazılamadı ya da doğrulanamadı (disk dolu, izin yok); yeni yedek yok\n"
    "  5    arşiv yerinde, ama buluta yükleme olmadı (ayarlar tablosu, bulut.ini yok\n"
    "       ya da yükleme hatası)\n"
    "  6    aynı veritabanının yedeği zaten alınıyor (kilit başka bir çalışmada)\n"
    "  7    geri yükleme denemesi (--drill) başarısız: geri yüklenen veritabanı yedekten\n"
    "       farklı ya da betik geri yüklenemiyor\n"
    "  8    geri yükleme denemesi yapılamadı\n"
    "  130, 143, 153  SIGINT, SIGTERM ya da dosya boyutu sınırı (SIGXFSZ) ile durduruldu\n";

}  // namespace backup
