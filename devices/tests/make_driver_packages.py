"""Writes the driver packages the driver flow's tests unpack: an INF-only package, packages with
an exe, an msi (made by wixl beforehand), a batch file and other installers named by
driverConfig.xml, and hostile names."""
import os
import sys
import zipfile

out, probe, msi = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(out, exist_ok=True)
probe_bytes = open(probe, 'rb').read()
INF = b"[Version]\r\nSignature=\"$Windows NT$\"\r\n"


def config(driver_type, name64, name32, copy_inf):
    def arch(tag, name):
        return (f"<{tag}><DriverName>{name}</DriverName>"
                f"<IsNeedCopyInf>{copy_inf}</IsNeedCopyInf></{tag}>")
    return ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<DriverConfig>"
            f"<DriverType>{driver_type}</DriverType>"
            f"<win7>{arch('win32', name32)}{arch('win64', name64)}</win7>"
            "</DriverConfig>\n").encode()


def package(name, files):
    with zipfile.ZipFile(os.path.join(out, name), 'w', zipfile.ZIP_DEFLATED) as z:
        for entry, data in files.items():
            z.writestr(entry, data)


package('inf.zip', {'drivers/phone.inf': INF})
for flag in ('true', 'True'):
    package(f'exe-{flag}.zip', {
        'driverConfig.xml': config('exe', 'setup\\inst.exe', 'setup\\inst.exe', flag),
        'setup/inst.exe': probe_bytes, 'drivers/phone.inf': INF})
package('msi.zip', {
    'driverConfig.xml': config('msi', 'driver.msi', 'driver.msi', 'false'),
    'driver.msi': open(msi, 'rb').read()})
package('bat.zip', {
    'driverConfig.xml': config('bat', 'run.bat', 'run.bat', 'false'),
    'run.bat': b"@echo off\r\ncd > bat-record.txt\r\n"})
package('climbing.zip', {
    'driverConfig.xml': config('exe', '..\\outside.exe', '..\\outside.exe', 'true'),
    'drivers/phone.inf': INF})
package('nameless.zip', {
    'driverConfig.xml': config('exe', '', '', 'true'), 'drivers/phone.inf': INF})
with open(os.path.join(out, 'stamp'), 'w') as f:
    f.write('ok\n')
