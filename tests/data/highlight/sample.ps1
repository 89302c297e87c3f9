# Rotate log files older than a week
param(
    [string]$Path = "C:\Logs",
    [int]$Days = 7
)

$limit = (Get-Date).AddDays(-$Days)
Get-ChildItem -Path $Path -Filter *.log |
    Where-Object { $_.LastWriteTime -lt $limit } |
    ForEach-Object {
        Write-Host "Removing $($_.Name)"
        Remove-Item $_.FullName
    }
